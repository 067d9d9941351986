// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two switches: "Keep this computer available" (the controller's
// keepAvailable, two-way) and "Zyno Vivador Display" (shows the published
// virtualDisplayOn; flipping it asks for the other position and then shows
// whatever the controller publishes). Both draw the model's positions.
//
// Main thread.

#include <functional>

#include "ui/panel/Card.h"
#include "ui/panel/PanelModel.h"

namespace zyno {

class SwitchButton;

class AvailabilityCard : public Card {
 public:
  AvailabilityCard(std::function<void(bool)> setKeepAvailable,
                   std::function<void(bool)> setVirtualDisplay, QWidget* parent = nullptr);
  void update(const PanelModel::Availability& availability);

 private:
  SwitchButton* keep_;
  SwitchButton* display_;
};

}  // namespace zyno
