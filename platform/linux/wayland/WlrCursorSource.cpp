// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wayland/WlrCursorSource.h"

namespace zyno {

std::optional<Point> WlrCursorSource::pointerLocation() {
  auto events = events_.lock();
  if (!events) return std::nullopt;
  return events->pointerLocation();
}

}  // namespace zyno
