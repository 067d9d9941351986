// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CursorSource of the portal path: the cursor as the newest capture stream's
// cursor metadata shows it, its place turned from the stream's pixels into
// the display's global (logical) coordinates. Until a stream has told
// anything of the cursor (none runs, or the portal draws the cursor into the
// pictures), it answers as PosterCursorSource does: no picture, and the
// pointer where the host's poster last put it.
//
// While the stream says no cursor is over its picture, the pointer is on
// another display or hidden: it is answered just past the display's edge
// nearest to where it was last seen, so a client hears "not visible".
//
// Any thread: follow() from a capture's start, the rest from the cursor
// tracker's queues, the stream's loop thread writing the cursors it was given.

#include <memory>
#include <mutex>

#include "platform/CursorSource.h"
#include "platform/EventPoster.h"
#include "platform/PosterCursorSource.h"
#include "platform/linux/pipewire/PipeWireCursor.h"

namespace zyno {

class PortalCursorSource final : public CursorSource {
 public:
  explicit PortalCursorSource(std::weak_ptr<EventPoster> events);

  // A new stream of the display at `bounds` (global coordinates) writes its
  // metadata into the cursor returned. The newest stream's cursor is read,
  // and only while that stream holds it: a stream that ended leaves the
  // fallback in its place.
  std::shared_ptr<PipeWireCursor> follow(const Rect& bounds);

  std::optional<CursorPicture> currentCursor() override;
  std::optional<Point> pointerLocation() override;
  std::optional<Bytes> png(const CursorPicture& shape) override;

 private:
  PosterCursorSource fallback_;
  std::mutex mutex_;
  std::weak_ptr<PipeWireCursor> cursor_;
  Rect bounds_;
  // In global coordinates; of the followed stream only.
  std::optional<Point> lastSeen_;
};

}  // namespace zyno
