// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PosterCursorSource.h"

namespace zyno {

std::optional<Point> PosterCursorSource::pointerLocation() {
  // Keeps the poster alive through the call; null once its last owner let go.
  auto events = events_.lock();
  if (!events) return std::nullopt;
  return events->pointerLocation();
}

}  // namespace zyno
