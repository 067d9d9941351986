// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two switches: "Keep this computer available" (the controller's
// keepAvailable, two-way) and "Zyno Vivador Display" (shows the published
// virtualDisplayOn; flipping it asks for the other position and then shows
// whatever the controller publishes). Both draw the model's positions, and the
// display's detail the model's text for the lid.
//
// Main thread.

#include <functional>

#include "ui/panel/Card.h"
#include "ui/panel/PanelModel.h"

class QLabel;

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
  QLabel* displayDetail_;
};

}  // namespace zyno
