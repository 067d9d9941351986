// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connected device: the phone symbol, the device's name over the live
// statistics ("Connected" until the first line), and "Disconnect".
//
// Main thread.

#include <functional>
#include <string>

#include "ui/panel/Card.h"

class QLabel;

namespace zyno {

class ConnectedCard : public Card {
 public:
  ConnectedCard(std::function<void()> disconnect, QWidget* parent = nullptr);
  void update(const std::string& device, const std::string& liveStats);

 private:
  QLabel* device_;
  QLabel* stats_;
  int textWidth_;
};

}  // namespace zyno
