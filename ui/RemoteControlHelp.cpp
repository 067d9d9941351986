// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RemoteControlHelp.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/PrivacyAccess.h"
#include "system/Permissions.h"
#include "ui/style/SmallButton.h"

namespace zyno::RemoteControlHelp {

namespace {

void ask(PrivacyAccess& access, QWidget* parent) {
  // A popup panel closes when the dialog takes the input: the dialog then
  // stands alone rather than over a hidden parent.
  QWidget* owner =
      parent && parent->window()->isVisible() && !(parent->window()->windowFlags() & Qt::Popup)
          ? parent->window()
          : nullptr;
  auto* box =
      new QMessageBox(QMessageBox::Question, "Zyno Vivador", title, QMessageBox::NoButton, owner);
  box->setObjectName("remoteControlHelp");
  box->setInformativeText(QString(body) + "\n\n" + QCoreApplication::applicationFilePath());
  auto* forgetButton = box->addButton(forget, QMessageBox::AcceptRole);
  forgetButton->setObjectName("forgetGrant");
  box->addButton(QMessageBox::Cancel)->setObjectName("cancelForget");
  box->setDefaultButton(forgetButton);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  QObject::connect(box, &QMessageBox::buttonClicked, box,
                   [&access, forgetButton](QAbstractButton* b) {
                     if (b == forgetButton) Permissions::forgetGrant(access);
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

}  // namespace zyno::RemoteControlHelp
