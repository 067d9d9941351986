// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/AvailabilityCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/style/Fonts.h"
#include "ui/style/SwitchButton.h"
#include "ui/style/TextStyle.h"

namespace zyno {

namespace {

// A title over a wrapping detail, taking the width, then the switch.
SwitchButton* switchRow(const QString& title, const QString& detail, const char* objectName,
                        std::function<void(bool)> flipped, QWidget* card, QVBoxLayout* column) {
  // The row's widgets hang below rowWidget, and that below the card, so the switch returned here
  // is borrowed: it lives as long as its row and must not be deleted by the caller.
  auto* rowWidget = new QWidget(card);
  rowWidget->setObjectName(QString(objectName) + "Row");
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* t = TextStyle::label(title, Fonts::system(12, QFont::Medium), rowWidget);
  t->setObjectName(QString(objectName) + "Title");
  texts->addWidget(t);
  auto* d = TextStyle::label(detail, Fonts::system(10.5), rowWidget, TextStyle::secondary,
                             TextStyle::wraps);
  // The suffix is relied on: "virtualDisplay" becomes "virtualDisplayDetail", the name the
  // constructor looks up.
  d->setObjectName(QString(objectName) + "Detail");
  texts->addWidget(d);
  row->addLayout(texts, 1);
  auto* toggle = new SwitchButton(title, rowWidget);
  toggle->setObjectName(objectName);
  // clicked, not toggled: only the user's flips are actions; the shown
  // position follows the controller through update().
  QObject::connect(toggle, &SwitchButton::clicked, rowWidget,
                   [flipped = std::move(flipped)](bool on) {
                     // Calling an empty std::function would throw, so a switch without an action
                     // just flips.
                     if (flipped) flipped(on);
                   });
  row->addWidget(toggle, 0, Qt::AlignVCenter);
  column->addWidget(rowWidget);
  return toggle;
}

}  // namespace

// Makes both rows through switchRow(), which takes over the callbacks and appends each row to the
// column, so the order of the calls is the order on screen.
AvailabilityCard::AvailabilityCard(std::function<void(bool)> setKeepAvailable,
                                   std::function<void(bool)> setVirtualDisplay, QWidget* parent)
    : Card(parent) {
  setObjectName("availabilityCard");
  auto* column = new QVBoxLayout;
  column->setSpacing(12);
  using Texts = PanelModel::Availability;
  keep_ = switchRow(Texts::keepTitle, Texts::keepDetail, "keepAvailable",
                    std::move(setKeepAvailable), this, column);
  display_ = switchRow(Texts::displayTitle, Texts::displayPromise, "virtualDisplay",
                       std::move(setVirtualDisplay), this, column);
  // switchRow() returns only the switch, so the label is found by name. The search goes through
  // all descendants and gives null when no name matches, and update() uses the pointer without a
  // check.
  displayDetail_ = findChild<QLabel*>("virtualDisplayDetail");
  setContent(column);
}

void AvailabilityCard::update(const PanelModel::Availability& availability) {
  // Setting the position from code does not emit clicked, so drawing the model does not run the
  // callbacks and send the value back to where it came from.
  keep_->setChecked(availability.keepAvailable);
  display_->setChecked(availability.virtualDisplayOn);
  displayDetail_->setText(QString::fromStdString(availability.displayDetail));
}

}  // namespace zyno
