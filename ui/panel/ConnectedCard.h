// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connected device: the phone symbol, the device's name over the live
// statistics line, and "Disconnect"; it draws the model's connected device.
//
// Main thread.

#include <functional>

#include "ui/panel/Card.h"
#include "ui/panel/PanelModel.h"

class QLabel;

namespace zyno {

class ConnectedCard : public Card {
 public:
  ConnectedCard(std::function<void()> disconnect, QWidget* parent = nullptr);
  void update(const PanelModel::Connected& connected);

 private:
  QLabel* device_;
  QLabel* stats_;
  int textWidth_;
};

}  // namespace zyno
