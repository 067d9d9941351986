// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's own virtual display: a display that exists only for the device
// (a laptop with its lid closed, a machine whose only screen is off, or a
// screen of the device's own size). Once it exists it is an ordinary display:
// listed, captured and chosen like any other.
//
// X11 has no per-monitor scaling, so the modes are pixel sizes.
//
// Main thread only. Made once by the controller and kept for its life;
// destroying it removes the display.

#include <memory>
#include <optional>
#include <vector>

#include "platform/VirtualDisplays.h"

namespace zyno {

class ZynoDisplay {
 public:
  static constexpr const char* displayName = "Zyno Vivador Display";
  // In order; the first is the one shown.
  static const std::vector<VirtualDisplayMode>& modes();

  // Starts with no display. `platform` must outlive it.
  static std::shared_ptr<ZynoDisplay> create(VirtualDisplays& platform);
  ~ZynoDisplay();
  ZynoDisplay(const ZynoDisplay&) = delete;
  ZynoDisplay& operator=(const ZynoDisplay&) = delete;

  // Removes displays of our name that a run which did not stop cleanly left
  // behind. Done once, before anything else touches the displays.
  void removeLeftovers();

  // Makes sure the display exists: true when it does afterwards (already
  // there, or made now), false when it cannot be made.
  bool start();
  // Removes the display, if there is one.
  void remove();
  // The display's id while it exists. A display removed by someone else
  // counts as gone from then on, so the next start() makes a new one.
  std::optional<DisplayID> displayID();

 private:
  explicit ZynoDisplay(VirtualDisplays& platform) : platform_(platform) {}

  VirtualDisplays& platform_;
  std::unique_ptr<VirtualDisplay> display_;
};

}  // namespace zyno
