// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AccessibilityHelp.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/PrivacyAccess.h"
#include "system/Permissions.h"
#include "ui/style/SmallButton.h"

namespace zyno::AccessibilityHelp {

namespace {

void ask(PrivacyAccess& access, QWidget* parent) {
  // A popup panel closes when the dialog takes the input: the dialog then
  // stands alone rather than over a hidden parent.
  QWidget* owner =
      parent && parent->window()->isVisible() && !(parent->window()->windowFlags() & Qt::Popup)
          ? parent->window()
          : nullptr;
  auto* box =
      new QMessageBox(QMessageBox::Question, "Zyno Vivador",
                      "Check which copy of Zyno Vivador has access", QMessageBox::NoButton, owner);
  box->setObjectName("accessibilityHelp");
  box->setInformativeText(
      "Your desktop remembers the screen-sharing and remote-control permission it gave Zyno "
      "Vivador. If it no longer works, forget it and answer your desktop's request again.\n\n" +
      QCoreApplication::applicationFilePath());
  auto* forget = box->addButton("Forget and ask again", QMessageBox::AcceptRole);
  forget->setObjectName("forgetGrant");
  box->addButton(QMessageBox::Cancel)->setObjectName("cancelForget");
  box->setDefaultButton(forget);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  QObject::connect(box, &QMessageBox::buttonClicked, box, [&access, forget](QAbstractButton* b) {
    if (b == forget) Permissions::forgetGrant(access);
  });
  box->show();
}

}  // namespace

QPushButton* makeButton(PrivacyAccess& access, QWidget* parent) {
  if (!Permissions::offersStaleEntryHelp(access)) return nullptr;
  auto* button = SmallButton::borderless("Already enabled?", 10, "alreadyEnabled", parent);
  button->setStyleSheet("QPushButton { border: none; padding: 0px; color: palette(link); }");
  QObject::connect(button, &QPushButton::clicked, button,
                   [&access, button] { ask(access, button); });
  return button;
}

}  // namespace zyno::AccessibilityHelp
