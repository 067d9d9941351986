// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Finish setup": one row per permission, each with a check when granted or
// a dashed circle and an "Allow" button when not, and where the desktop
// offers it the switch "Share without asking". Shown by the panel as the
// model says; it draws the model's permissions.
//
// Main thread.

#include <QWidget>
#include <functional>

#include "ui/panel/PanelModel.h"

class QLabel;
class QPushButton;

namespace zyno {

class SwitchButton;
class SymbolView;

class PermissionRow : public QWidget {
 public:
  PermissionRow(const QString& title, const QString& detail, const char* objectName,
                std::function<void()> action, QWidget* parent);
  void setGranted(bool granted);

 private:
  SymbolView* symbol_;
  QPushButton* allow_;
};

class PermissionsCard : public QWidget {
 public:
  PermissionsCard(std::function<void()> requestScreen, std::function<void()> requestInput,
                  std::function<void(bool)> setDirect, QWidget* parent = nullptr);
  // Puts "Already enabled?" under the rows, shown as the model says;
  // nullptr (a desktop that keeps no grants) adds nothing.
  void addStaleEntryHelp(QPushButton* help);
  void update(const PanelModel::Permissions& permissions);

 private:
  PermissionRow* screen_;
  PermissionRow* input_;
  QPushButton* staleHelp_ = nullptr;
  QWidget* directRow_;
  SwitchButton* direct_;
};

}  // namespace zyno
