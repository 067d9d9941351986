// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/welcome/WelcomeWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/ThreadCheck.h"
#include "system/Permissions.h"
#include "ui/PermissionHelp.h"
#include "ui/RemoteControlHelp.h"
#include "ui/panel/PanelModel.h"
#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"
#include "ui/style/GlyphTile.h"
#include "ui/style/QrTile.h"
#include "ui/style/SwitchButton.h"
#include "ui/style/TextStyle.h"
#include "ui/welcome/WelcomeStep.h"

namespace zyno {

namespace {

// The left half: the brand gradient under white text.
class BrandPanel : public QWidget {
 public:
  // Only the width is fixed; the window's row layout gives the panel its height.
  explicit BrandPanel(QWidget* parent) : QWidget(parent) { setFixedWidth(300); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Brand::gradient(QRectF(rect())));
  }
};

// Makes a wrapping label in white at the given opacity by replacing the text colour that
// TextStyle::label() set. A later TextStyle::setLevel() on the label would bring back a colour
// from the application's palette.
QLabel* whiteLabel(const QString& text, const QFont& font, double opacity, QWidget* parent) {
  auto* l = TextStyle::label(text, font, parent, TextStyle::primary, TextStyle::wraps);
  QPalette pal = l->palette();
  QColor white(Qt::white);
  white.setAlphaF(static_cast<float>(opacity));
  pal.setColor(QPalette::WindowText, white);
  l->setPalette(pal);
  return l;
}

}  // namespace

// Builds both halves, starts watching the controller, then fills in the current state. The order
// matters: refresh() uses widgets that makeSteps() creates, so they must exist before the observer
// can run.
WelcomeWindow::WelcomeWindow(UiContext context, std::function<void()> close)
    : QWidget(nullptr), context_(std::move(context)), close_(std::move(close)) {
  ZYNO_DCHECK_ON(context_.mainQueue);
  setObjectName("welcomeWindow");
  setWindowTitle("Welcome to Zyno Vivador");
  setFixedSize(760, 520);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(makeBrandPanel());
  row->addWidget(makeSteps(), 1);
  token_ = context_.controller->observe([this](HostController::Property p) {
    // refresh() shows neither the lock state nor the live statistics, so changes to these two are
    // skipped.
    if (p != HostController::Property::screenLocked && p != HostController::Property::liveStats) {
      refresh();
    }
  });
  refresh();
}

// Builds the left half. Equal stretches above and below the column keep the glyph, title and blurb
// centred vertically.
QWidget* WelcomeWindow::makeBrandPanel() {
  auto* panel = new BrandPanel(this);
  panel->setObjectName("brandPanel");
  auto* outer = new QVBoxLayout(panel);
  outer->setContentsMargins(32, 32, 32, 32);
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(14);
  auto* glyph = new GlyphTile(56, panel);
  glyph->setObjectName("welcomeGlyph");
  column->addWidget(glyph, 0, Qt::AlignLeft);
  // The title starts at 30 pixels and shrinks in quarter-pixel steps, to 20 at the least, until
  // both lines fit. The width allowed is the 300-pixel panel less 32 of padding on each side, 236
  // in all, so a change to the panel's width or margins must be made there too.
  const QString titleText = "Fly your computer\nfrom anywhere.";
  // The two lines stay two lines inside the panel's padding.
  auto* title = whiteLabel(
      titleText,
      TextStyle::fitted(
          titleText, [](double px) { return Fonts::system(px, QFont::Bold); }, 30, 20, 300 - 64),
      1.0, panel);
  title->setObjectName("welcomeTitle");
  column->addWidget(title);
  auto* blurb = whiteLabel(
      "Zyno Vivador streams your screen to your iPhone and iPad \u2014 encrypted, "
      "peer\u2011to\u2011peer, no account.",
      Fonts::system(13), 0.85, panel);
  blurb->setObjectName("welcomeBlurb");
  column->addWidget(blurb);
  outer->addLayout(column);
  outer->addStretch(1);
  return panel;
}

// Builds the right half and stores the widgets that change later in members, for refresh() and
// setTrayFound() to update. The steps are created in their starting state, so the window shows the
// real one only after refresh() has run.
QWidget* WelcomeWindow::makeSteps() {
  auto* side = new QWidget(this);
  side->setObjectName("steps");
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(18);
  auto* heading = TextStyle::label("Three quick steps", Fonts::system(20, QFont::DemiBold), side);
  heading->setObjectName("stepsTitle");
  column->addWidget(heading);

  screenStep_ = new WelcomeStep(1, "Let Zyno Vivador see your screen", "screenStep", side);
  allowScreen_ = new QPushButton("Allow screen sharing", screenStep_);
  allowScreen_->setObjectName("allowScreen");
  allowScreen_->setAutoDefault(false);
  allowScreen_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(allowScreen_, &QPushButton::clicked, this, [this] {
    // The button does not change its own state here; that waits until the controller reports the
    // access and refresh() runs.
    PermissionHelp::show(Permissions::requestScreenRecording(context_.privacy), this);
  });
  screenStep_->content()->addWidget(allowScreen_, 0, Qt::AlignLeft);
  // Beside the portal's step, where the desktop offers a way round it.
  directRow_ = new QWidget(screenStep_);
  directRow_->setObjectName("welcomeDirectSharingRow");
  auto* direct = new QHBoxLayout(directRow_);
  direct->setContentsMargins(0, 0, 0, 0);
  direct->setSpacing(10);
  using Texts = PanelModel::Permissions;
  // The switch never draws its text, so the title passed here serves accessibility, and a separate
  // label below shows the same words.
  directSwitch_ = new SwitchButton(Texts::directTitle, directRow_);
  directSwitch_->setObjectName("welcomeDirectSharing");
  // The shown position follows the controller through refresh().
  QObject::connect(directSwitch_, &SwitchButton::clicked, this,
                   [this](bool on) { context_.controller->setDirectSharing(on); });
  direct->addWidget(directSwitch_, 0, Qt::AlignTop);
  auto* directTexts = new QVBoxLayout;
  directTexts->setSpacing(1);
  auto* directTitle =
      TextStyle::label(Texts::directTitle, Fonts::system(12, QFont::Medium), directRow_);
  directTitle->setObjectName("welcomeDirectSharingTitle");
  directTexts->addWidget(directTitle);
  auto* directDetail = TextStyle::label(Texts::directDetail, Fonts::system(10), directRow_,
                                        TextStyle::secondary, TextStyle::wraps);
  directDetail->setObjectName("welcomeDirectSharingDetail");
  directTexts->addWidget(directDetail);
  direct->addLayout(directTexts, 1);
  screenStep_->content()->addWidget(directRow_);
  column->addWidget(screenStep_);

  inputStep_ = new WelcomeStep(2, "Let Zyno Vivador move the pointer and type", "inputStep", side);
  // Takes turns with allowInput_: refresh() shows this line while remote control is allowed and
  // the button while it is not.
  inputEnabled_ = TextStyle::label("Remote control allowed", Fonts::system(10), inputStep_,
                                   TextStyle::secondary);
  inputEnabled_->setObjectName("inputEnabled");
  inputStep_->content()->addWidget(inputEnabled_, 0, Qt::AlignLeft);
  allowInput_ = new QPushButton("Allow remote control", inputStep_);
  allowInput_->setObjectName("allowInput");
  allowInput_->setAutoDefault(false);
  allowInput_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QObject::connect(allowInput_, &QPushButton::clicked, this, [this] {
    PermissionHelp::show(Permissions::requestAccessibility(context_.privacy), this);
  });
  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  actions->addWidget(allowInput_, 0, Qt::AlignVCenter);
  // Beside the button where the desktop keeps grants that can go stale.
  staleHelp_ = RemoteControlHelp::makeButton(context_.privacy, inputStep_);
  // The help button can be null, in which case the row holds just the allow button; refresh()
  // makes the same test.
  if (staleHelp_) actions->addWidget(staleHelp_, 0, Qt::AlignVCenter);
  actions->addStretch(1);
  inputStep_->content()->addLayout(actions);
  column->addWidget(inputStep_);

  scanStep_ = new WelcomeStep(3, "Scan with your iPhone", "scanStep", side);
  auto* pair = new QHBoxLayout;
  pair->setSpacing(14);
  // A 120-pixel code makes a tile 132 pixels square, padding included.
  qr_ = new QrTile(120, scanStep_);
  qr_->setObjectName("welcomeQr");
  pair->addWidget(qr_, 0, Qt::AlignTop);
  auto* keyColumn = new QVBoxLayout;
  keyColumn->setSpacing(4);
  auto* keyHint = TextStyle::label("Or enter this key in the app:", Fonts::system(11), scanStep_,
                                   TextStyle::secondary);
  keyHint->setObjectName("welcomeKeyHint");
  keyColumn->addWidget(keyHint);
  // Empty until refresh() puts in the pairing key; selectable so that the key can be copied.
  key_ = TextStyle::label({}, Fonts::fixed(13, QFont::Medium), scanStep_, TextStyle::primary,
                          TextStyle::selectable);
  key_->setObjectName("welcomeKey");
  keyColumn->addWidget(key_);
  keyColumn->addStretch(1);
  pair->addLayout(keyColumn, 1);
  scanStep_->content()->addLayout(pair);
  column->addWidget(scanStep_);

  column->addStretch(1);
  auto* bottom = new QHBoxLayout;
  // Starts with the wording for no tray, which stays until setTrayFound(true) is called.
  whereItLives_ = TextStyle::label(kOpenFromMenu, Fonts::system(11), side, TextStyle::secondary);
  whereItLives_->setObjectName("whereItLives");
  bottom->addWidget(whereItLives_, 0, Qt::AlignVCenter);
  bottom->addStretch(1);
  done_ = new QPushButton("Later", side);
  done_->setObjectName("welcomeDone");
  done_->setDefault(true);
  QObject::connect(done_, &QPushButton::clicked, this, [this] {
    // The window does not close itself but leaves that to the callback; with an empty one the
    // click does nothing.
    if (close_) close_();
  });
  bottom->addWidget(done_, 0, Qt::AlignVCenter);
  column->addLayout(bottom);
  return side;
}

// Copies the controller's present state into the widgets. It takes nothing from what was shown
// before, so it can run after any change and as often as needed.
void WelcomeWindow::refresh() {
  ZYNO_DCHECK_ON(context_.mainQueue);
  const HostController& c = *context_.controller;
  bool screen = c.screenAccess();
  bool input = c.accessibilityAccess();
  screenStep_->setDone(screen);
  // Once access is granted this button stays in view but disabled, unlike allowInput_, which is
  // hidden.
  allowScreen_->setEnabled(!screen);
  directRow_->setVisible(c.directSharingOffered());
  // setChecked() does not emit clicked, so showing the controller's value does not send it back
  // through setDirectSharing().
  directSwitch_->setChecked(c.directSharing());
  inputStep_->setDone(input);
  inputEnabled_->setVisible(input);
  allowInput_->setVisible(!input);
  if (staleHelp_) staleHelp_->setVisible(!input);
  // Follows the connection as it is now, so the check mark goes away again when the status is no
  // longer connected.
  scanStep_->setDone(c.status().kind == HostController::Status::Kind::connected);
  // Cheap to repeat on each refresh, as QrTile keeps its image while the link stays the same.
  qr_->setLink(c.pairingLink().url());
  key_->setText(QString::fromStdString(c.pairingKey()));
  // Pairing does not count: both permissions without a device give "Done", while either one
  // missing gives "Later".
  done_->setText(screen && input ? "Done" : "Later");
}

// Works in both directions, so false brings back the menu wording. refresh() leaves this label
// alone.
void WelcomeWindow::setTrayFound(bool found) {
  ZYNO_DCHECK_ON(context_.mainQueue);
  whereItLives_->setText(found ? kLivesInTray : kOpenFromMenu);
}

// Qt looks for a default button on Return only in a QDialog, and this window is a plain QWidget,
// so the keys are handled here. They arrive only when the focused child has not used them. click()
// runs the same handler as a mouse click.
void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    done_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace zyno
