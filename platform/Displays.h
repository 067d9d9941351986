// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The computer's displays. Any thread; change handlers run on the queue given.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"
#include "platform/Geometry.h"

namespace zyno {

using DisplayID = uint32_t;

class Displays {
 public:
  virtual ~Displays() = default;
  // Active displays, main display first is not implied: the platform's order.
  virtual std::vector<DisplayID> activeDisplayIDs() = 0;
  // Bounds in the global (root window) coordinate space.
  virtual std::optional<Rect> bounds(DisplayID id) = 0;
  virtual DisplayID mainDisplayID() = 0;
  // Pixel size of the display's current mode, when it can be read.
  virtual std::optional<Size> modePixelSize(DisplayID id) = 0;
  // User-visible name, when the platform has one.
  virtual std::optional<std::string> name(DisplayID id) = 0;
  // Called on `queue` after displays were added, removed, moved or resized,
  // until the token goes (see QueuedObserverList for the guarantees).
  [[nodiscard]] virtual ObserverToken observeChanges(SerialQueue& queue,
                                                     std::function<void()> onChange) = 0;
};

}  // namespace zyno
