// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ZynoDisplay.h"

namespace zyno {

const std::vector<VirtualDisplayMode>& ZynoDisplay::modes() {
  static const std::vector<VirtualDisplayMode> all = {
      {1440, 900, 60}, {1680, 1050, 60}, {1280, 800, 60}};
  return all;
}

std::shared_ptr<ZynoDisplay> ZynoDisplay::create(VirtualDisplays& platform) {
  return std::shared_ptr<ZynoDisplay>(new ZynoDisplay(platform));
}

ZynoDisplay::~ZynoDisplay() = default;

void ZynoDisplay::removeLeftovers() { platform_.removeLeftovers(displayName); }

bool ZynoDisplay::start() {
  if (displayID()) return true;
  display_ = platform_.create(displayName, modes());
  return display_ != nullptr;
}

void ZynoDisplay::remove() { display_.reset(); }

std::optional<DisplayID> ZynoDisplay::displayID() {
  if (!display_) return std::nullopt;
  if (!display_->exists()) {
    // Dropping the handle still undoes what making it changed (a grown
    // screen, added modes), whoever removed the display itself.
    display_.reset();
    return std::nullopt;
  }
  return display_->id();
}

}  // namespace zyno
