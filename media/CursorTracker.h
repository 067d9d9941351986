// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Samples the pointer's position (120 times a second) and the cursor's shape
// (about 8 times a second) for a client that draws the cursor itself, and
// reports each only when it changed. Every start() reports both again.
//
// create, start, stop, setDisplayBounds and the callbacks: the owner's queue.
// Shape sampling runs on the main queue and hands each new shape to the
// owner's queue. Both queues must outlive the tracker.

#include <functional>
#include <memory>
#include <optional>

#include "base/RepeatingTimer.h"
#include "base/SerialQueue.h"
#include "platform/CursorSource.h"
#include "platform/Displays.h"
#include "protocol/CursorPayloads.h"

namespace zyno {

class CursorTracker : public std::enable_shared_from_this<CursorTracker> {
 public:
  static constexpr Duration positionInterval = std::chrono::nanoseconds(8'333'333);
  static constexpr Duration shapeInterval = std::chrono::milliseconds(120);
  // About a tenth of a pixel on a 2,000-pixel display.
  static constexpr double tolerance = 0.00005;

  // displayBounds starts as the main display's bounds.
  static std::shared_ptr<CursorTracker> create(SerialQueue& queue, SerialQueue& mainQueue,
                                               std::shared_ptr<CursorSource> source,
                                               Displays& displays);
  ~CursorTracker();
  CursorTracker(const CursorTracker&) = delete;
  CursorTracker& operator=(const CursorTracker&) = delete;

  std::function<void(const CursorPosition&)> onPosition;
  std::function<void(const CursorImage&)> onImage;

  // The streamed display, in global coordinates; set before each start().
  void setDisplayBounds(const Rect& bounds);
  const Rect& displayBounds() const;

  // (Re)starts both samplers; the first samples are always reported.
  void start();
  // Stops both samplers and forgets what was reported. Idempotent.
  void stop();

 private:
  // What tells one shape from the next, compared before any PNG work: a new
  // cursor (serial) or a new picture.
  struct ShapeKey {
    uint64_t serial = 0;
    Point hotSpot;
    int width = 0;
    int height = 0;
    uint64_t hash = 0;
    double pixelsPerUnit = 1;
    bool operator==(const ShapeKey&) const = default;
  };
  // Touched only on the main queue.
  struct ShapeState {
    RepeatingTimer timer;
    std::optional<ShapeKey> lastShape;
    uint64_t generation = 0;
    double displayWidth = 0;
  };

  CursorTracker(SerialQueue& queue, SerialQueue& mainQueue, std::shared_ptr<CursorSource> source,
                Rect bounds);
  void samplePosition();
  // Main queue; hands a new shape to `queue`.
  static void sampleShape(const std::weak_ptr<CursorTracker>& weak, CursorSource& source,
                          SerialQueue& queue, SerialQueue& main, ShapeState& shape);

  SerialQueue& queue_;
  SerialQueue& mainQueue_;
  const std::shared_ptr<CursorSource> source_;
  const std::shared_ptr<ShapeState> shape_ = std::make_shared<ShapeState>();
  Rect displayBounds_;
  RepeatingTimer positionTimer_;
  std::optional<CursorPosition> last_;
  // Bumped by every start and stop: samples and shapes of an earlier run are
  // dropped when they arrive.
  uint64_t generation_ = 0;
};

}  // namespace zyno
