// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalCursorSource.h"

#include <algorithm>

#include "base/Error.h"
#include "platform/PngWriter.h"

namespace zyno {

namespace {

// A point of `bounds` moved just past its nearest edge: the way the pointer
// most likely left. Half-open bounds: the right and bottom edges are outside.
Point pastNearestEdge(const Rect& bounds, Point p) {
  const double left = p.x - bounds.minX(), right = bounds.maxX() - p.x;
  const double top = p.y - bounds.minY(), bottom = bounds.maxY() - p.y;
  const double nearest = std::min({left, right, top, bottom});
  if (nearest == left) return {bounds.minX() - 1, p.y};
  if (nearest == right) return {bounds.maxX(), p.y};
  if (nearest == top) return {p.x, bounds.minY() - 1};
  return {p.x, bounds.maxY()};
}

}  // namespace

PortalCursorSource::PortalCursorSource(std::weak_ptr<EventPoster> events)
    : fallback_(std::move(events)) {}

std::shared_ptr<PipeWireCursor> PortalCursorSource::follow(const Rect& bounds) {
  auto cursor = std::make_shared<PipeWireCursor>();
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
  bounds_ = bounds;
  lastSeen_.reset();
  return cursor;
}

std::optional<CursorPicture> PortalCursorSource::currentCursor() {
  std::shared_ptr<PipeWireCursor> cursor;
  Rect bounds;
  {
    std::lock_guard lock(mutex_);
    cursor = cursor_.lock();
    bounds = bounds_;
  }
  if (!cursor) return fallback_.currentCursor();
  auto picture = cursor->picture();
  // The stream's bitmap is drawn at the stream's pixels.
  const Size pixels = cursor->pictureSize().value_or(Size{});
  if (picture && pixels.width > 0 && bounds.size.width > 0) {
    picture->pixelsPerUnit = pixels.width / bounds.size.width;
  }
  return picture;
}

std::optional<Point> PortalCursorSource::pointerLocation() {
  Rect bounds;
  std::optional<Point> seen;
  {
    std::lock_guard lock(mutex_);
    auto cursor = cursor_.lock();
    if (!cursor || !cursor->reported()) return fallback_.pointerLocation();
    if (const auto at = cursor->position()) {
      // A scaled monitor's stream has more pixels than the layout has units.
      const Size pixels = cursor->pictureSize().value_or(Size{});
      const double sx = pixels.width > 0 ? bounds_.size.width / pixels.width : 1;
      const double sy = pixels.height > 0 ? bounds_.size.height / pixels.height : 1;
      lastSeen_ = Point{bounds_.minX() + at->x * sx, bounds_.minY() + at->y * sy};
      return lastSeen_;
    }
    bounds = bounds_;
    seen = lastSeen_;
  }
  // Not over the picture: off this display, never inside it.
  if (!seen) seen = fallback_.pointerLocation();
  if (!seen || bounds.isEmpty() || !bounds.contains(*seen)) return seen;
  return pastNearestEdge(bounds, *seen);
}

std::optional<Bytes> PortalCursorSource::png(const CursorPicture& shape) {
  return PngWriter::encodePacked(shape.rgba, shape.width, shape.height);
}

}  // namespace zyno
