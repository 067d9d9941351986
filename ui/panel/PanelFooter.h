// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's last row: the "Open at login" checkbox (the controller's
// launchAtLogin, two-way, drawn from the model) and "Quit Zyno Vivador".
//
// Main thread.

#include <QWidget>
#include <functional>

#include "ui/panel/PanelModel.h"

class QCheckBox;

namespace zyno {

class PanelFooter : public QWidget {
 public:
  PanelFooter(std::function<void(bool)> setLaunchAtLogin, std::function<void()> quit,
              QWidget* parent = nullptr);
  void update(const PanelModel::Footer& footer);

 private:
  QCheckBox* login_;
};

}  // namespace zyno
