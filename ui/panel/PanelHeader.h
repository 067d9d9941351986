// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's first row: the brand tile, "Zyno Vivador" over the computer's
// name, and the status pill at the right edge; it draws the model's header.
//
// Main thread.

#include <QWidget>

#include "ui/panel/PanelModel.h"

class QLabel;

namespace zyno {

class StatusPill;

class PanelHeader : public QWidget {
 public:
  explicit PanelHeader(QWidget* parent = nullptr);
  void update(const PanelModel::Header& header);

 private:
  QLabel* name_;
  StatusPill* pill_;
};

}  // namespace zyno
