// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PermissionHelp.h"

#include <QMessageBox>

namespace zyno::PermissionHelp {

void show(const std::optional<Permissions::Refusal>& refusal, QWidget* parent) {
  if (!refusal) return;
  // A popup panel closes when another window takes the input; the dialog
  // then stands alone rather than over a hidden parent.
  QWidget* owner =
      parent && parent->window()->isVisible() && !(parent->window()->windowFlags() & Qt::Popup)
          ? parent->window()
          : nullptr;
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(refusal->title),
                              QString::fromStdString(refusal->title), QMessageBox::Ok, owner);
  box->setObjectName("permissionHelp");
  box->setInformativeText(QString::fromStdString(refusal->detail));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  // Shown beside the desktop's dialog, which asks the actual question: the
  // hint must not take the input from it nor open above it.
  if (refusal->desktopAsks) box->setAttribute(Qt::WA_ShowWithoutActivating);
  box->show();
}

}  // namespace zyno::PermissionHelp
