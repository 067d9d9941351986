// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// VirtualDisplays on a wlroots compositor: none. Sway 1.7 can add a headless
// output (`swaymsg create_output`) but has no way to remove one again, so a
// display made for a device would stay after the host let it go; the switch
// falls back to off instead, as the interface allows.
//
// Main thread only.

#include "base/Log.h"
#include "platform/VirtualDisplays.h"

namespace zyno {

class WlrVirtualDisplays final : public VirtualDisplays {
 public:
  std::unique_ptr<VirtualDisplay> create(const std::string&,
                                         const std::vector<VirtualDisplayMode>&) override {
    log("Zyno: this Wayland desktop cannot remove an added display, so none is added");
    return nullptr;
  }
  int removeLeftovers(const std::string&) override { return 0; }
};

}  // namespace zyno
