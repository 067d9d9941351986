// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The actions of the views that leave the user interface: the app fills
// them in. Each may be empty, and then the element does nothing.
//
// Main thread.

#include <functional>

namespace zyno {

struct PanelActions {
  // The "Zyno Vivador Display" switch was flipped to `on`; the switch itself
  // keeps showing the controller's published virtualDisplayOn.
  std::function<void(bool on)> setVirtualDisplay;
  // "Quit Zyno Vivador": stop the host the way a SIGTERM does.
  std::function<void()> quit;
};

}  // namespace zyno
