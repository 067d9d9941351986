// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/CursorTracker.h"

#include <cmath>

#include "base/ThreadCheck.h"

namespace zyno {

std::shared_ptr<CursorTracker> CursorTracker::create(SerialQueue& queue, SerialQueue& mainQueue,
                                                     std::shared_ptr<CursorSource> source,
                                                     Displays& displays) {
  const Rect bounds = displays.bounds(displays.mainDisplayID()).value_or(Rect{});
  return std::shared_ptr<CursorTracker>(
      new CursorTracker(queue, mainQueue, std::move(source), bounds));
}

CursorTracker::CursorTracker(SerialQueue& queue, SerialQueue& mainQueue,
                             std::shared_ptr<CursorSource> source, Rect bounds)
    : queue_(queue), mainQueue_(mainQueue), source_(std::move(source)), displayBounds_(bounds) {}

CursorTracker::~CursorTracker() {
  // The shape timer belongs to the main queue; it ends there.
  mainQueue_.post([shape = shape_] { shape->timer.cancel(); });
}

void CursorTracker::setDisplayBounds(const Rect& bounds) {
  ZYNO_DCHECK_ON(queue_);
  displayBounds_ = bounds;
}

const Rect& CursorTracker::displayBounds() const {
  ZYNO_DCHECK_ON(queue_);
  return displayBounds_;
}

void CursorTracker::start() {
  ZYNO_DCHECK_ON(queue_);
  stop();
  const uint64_t generation = ++generation_;
  std::weak_ptr<CursorTracker> weak = weak_from_this();
  // The timer's first tick is one interval away; the first sample is now.
  queue_.post([weak, generation] {
    if (auto self = weak.lock(); self && self->generation_ == generation) self->samplePosition();
  });
  positionTimer_.start(queue_, positionInterval, [weak] {
    if (auto self = weak.lock()) self->samplePosition();
  });
  mainQueue_.post([weak, generation, shape = shape_, source = source_, &queue = queue_,
                   &main = mainQueue_, width = displayBounds_.size.width] {
    if (weak.expired()) return;
    shape->generation = generation;
    shape->displayWidth = width;
    shape->lastShape.reset();
    // The timer lives inside the state, so a raw pointer to it is good for
    // every tick (and a shared one would keep the state alive for ever).
    ShapeState* state = shape.get();
    shape->timer.start(main, shapeInterval, [weak, state, source, &queue, &main] {
      sampleShape(weak, *source, queue, main, *state);
    });
    sampleShape(weak, *source, queue, main, *shape);
  });
}

void CursorTracker::stop() {
  ZYNO_DCHECK_ON(queue_);
  positionTimer_.cancel();
  ++generation_;
  last_.reset();
  // lastShape is the main queue's: it is cleared there, with the timer, so a
  // shape sample running now cannot race with the clearing.
  mainQueue_.post([shape = shape_] {
    shape->timer.cancel();
    shape->lastShape.reset();
  });
}

void CursorTracker::samplePosition() {
  ZYNO_DCHECK_ON(queue_);
  const auto location = source_->pointerLocation();
  if (!location) return;
  const Rect& b = displayBounds_;
  if (b.isEmpty()) return;
  CursorPosition position;
  position.x = static_cast<float>((location->x - b.minX()) / b.size.width);
  position.y = static_cast<float>((location->y - b.minY()) / b.size.height);
  position.visible = b.contains(*location);
  if (last_ && last_->visible == position.visible &&
      std::fabs(double{last_->x} - position.x) < tolerance &&
      std::fabs(double{last_->y} - position.y) < tolerance) {
    return;
  }
  last_ = position;
  if (onPosition) onPosition(position);
}

void CursorTracker::sampleShape(const std::weak_ptr<CursorTracker>& weak, CursorSource& source,
                                SerialQueue& queue, [[maybe_unused]] SerialQueue& main,
                                ShapeState& shape) {
  ZYNO_DCHECK_ON(main);
  const auto picture = source.currentCursor();
  if (!picture || picture->width <= 0 || picture->height <= 0) return;
  const ShapeKey key{picture->serial, picture->hotSpot, picture->width,
                     picture->height, picture->hash,    picture->pixelsPerUnit};
  if (shape.lastShape == key) return;
  shape.lastShape = key;
  auto png = source.png(*picture);
  if (!png) return;
  // Cursors have no point size: their pixels are measured against the
  // streamed picture's pixels, the display's units times the picture's
  // pixels per unit (more than one on a scaled monitor's stream).
  const double d = (shape.displayWidth < 1 ? 1 : shape.displayWidth) *
                   (picture->pixelsPerUnit > 0 ? picture->pixelsPerUnit : 1);
  CursorImage image;
  image.hotX = static_cast<float>(picture->hotSpot.x / picture->width);
  image.hotY = static_cast<float>(picture->hotSpot.y / picture->height);
  image.width = static_cast<float>(picture->width / d);
  image.height = static_cast<float>(picture->height / d);
  image.png = std::move(*png);
  queue.post([weak, generation = shape.generation, image = std::move(image)] {
    auto self = weak.lock();
    if (self && self->generation_ == generation && self->onImage) self->onImage(image);
  });
}

}  // namespace zyno
