// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PermissionsCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"
#include "ui/style/SmallButton.h"
#include "ui/style/SwitchButton.h"
#include "ui/style/Symbols.h"
#include "ui/style/TextStyle.h"

namespace zyno {

// Builds the row in its not-granted form: dashed circle, texts, button. The symbol gets no colour
// here; setGranted() gives it one, so the card's first update() completes the look. Child names
// derive from `objectName`: "screenRow" gives "screenRowSymbol", "screenRowTitle",
// "screenRowDetail" and "screenRowAllow".
PermissionRow::PermissionRow(const QString& title, const QString& detail, const char* objectName,
                             std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
  setObjectName(objectName);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  symbol_ = new SymbolView(SymbolView::Kind::circleDashed, 16, this);
  symbol_->setObjectName(QString(objectName) + "Symbol");
  row->addWidget(symbol_, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  auto* t = TextStyle::label(title, Fonts::system(12, QFont::Medium), this);
  t->setObjectName(QString(objectName) + "Title");
  column->addWidget(t);
  auto* d = TextStyle::label(detail, Fonts::system(10.5), this, TextStyle::secondary);
  d->setObjectName(QString(objectName) + "Detail");
  column->addWidget(d);
  row->addLayout(column);
  // Takes up the spare width, so the button stays at the right edge however short the texts are.
  row->addStretch(1);
  allow_ = SmallButton::make(PanelModel::Permissions::allow, "", this);
  allow_->setObjectName(QString(objectName) + "Allow");
  // The row is the connection's context, so the stored action goes when the row does. An empty
  // action leaves a button that does nothing, since calling an empty std::function would throw.
  QObject::connect(allow_, &QPushButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  row->addWidget(allow_, 0, Qt::AlignVCenter);
}

// Works in both directions, so a permission that is withdrawn brings the button back. The
// secondary colour is read from the palette at each call, not kept.
void PermissionRow::setGranted(bool granted) {
  symbol_->setKind(granted ? SymbolView::Kind::checkmarkCircleFill
                           : SymbolView::Kind::circleDashed);
  symbol_->setColor(granted ? Brand::green() : Brand::secondary(palette()));
  allow_->setVisible(!granted);
}

// The callbacks only report what was pressed. Pressing "Allow" changes nothing in the card itself:
// a row turns granted when update() brings a model that says so.
PermissionsCard::PermissionsCard(std::function<void()> requestScreen,
                                 std::function<void()> requestInput,
                                 std::function<void(bool)> setDirect, QWidget* parent)
    : QWidget(parent) {
  setObjectName("permissionsCard");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* title =
      TextStyle::label(PanelModel::Permissions::title, Fonts::system(12, QFont::DemiBold), this);
  title->setObjectName("finishSetup");
  column->addWidget(title);
  using Texts = PanelModel::Permissions;
  screen_ = new PermissionRow(Texts::screenTitle, Texts::screenDetail, "screenRow",
                              std::move(requestScreen), this);
  column->addWidget(screen_);
  input_ = new PermissionRow(Texts::inputTitle, Texts::inputDetail, "accessibilityRow",
                             std::move(requestInput), this);
  column->addWidget(input_);

  // A widget of its own rather than a bare layout, so one setVisible() hides the texts and the
  // switch together.
  directRow_ = new QWidget(this);
  directRow_->setObjectName("directSharingRow");
  auto* row = new QHBoxLayout(directRow_);
  row->setContentsMargins(0, 4, 0, 0);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* t = TextStyle::label(Texts::directTitle, Fonts::system(12, QFont::Medium), directRow_);
  t->setObjectName("directSharingTitle");
  texts->addWidget(t);
  auto* d = TextStyle::label(Texts::directDetail, Fonts::system(10.5), directRow_,
                             TextStyle::secondary, TextStyle::wraps);
  d->setObjectName("directSharingDetail");
  texts->addWidget(d);
  // Stretch 1 gives the wrapping detail all the width the switch leaves.
  row->addLayout(texts, 1);
  direct_ = new SwitchButton(Texts::directTitle, directRow_);
  direct_->setObjectName("directSharing");
  // clicked, not toggled: only the person's flips are actions; the shown
  // position follows the controller through update().
  QObject::connect(direct_, &SwitchButton::clicked, directRow_,
                   [setDirect = std::move(setDirect)](bool on) {
                     if (setDirect) setDirect(on);
                   });
  row->addWidget(direct_, 0, Qt::AlignVCenter);
  column->addWidget(directRow_);
  // Hidden until an update() says the desktop offers the switch.
  directRow_->setVisible(false);
}

// The button joins the card's layout, which makes the card its parent, and the pointer is kept so
// that update() can show or hide it.
void PermissionsCard::addStaleEntryHelp(QPushButton* help) {
  if (!help) return;
  staleHelp_ = help;
  // Under the permission rows, above the switch.
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Inserting at the switch row's own index pushes that row down: after the title and two
  // permission rows it is at 3, so the button takes 3 and the row moves to 4.
  column->insertWidget(column->indexOf(directRow_), help, 0, Qt::AlignLeft);
}

void PermissionsCard::update(const PanelModel::Permissions& permissions) {
  screen_->setGranted(permissions.screenGranted);
  input_->setGranted(permissions.inputGranted);
  if (staleHelp_) staleHelp_->setVisible(permissions.alreadyEnabledShown);
  directRow_->setVisible(permissions.directShown);
  // Setting the position from code emits no clicked, so following the model never calls setDirect
  // back.
  direct_->setChecked(permissions.directOn);
}

}  // namespace zyno
