// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CursorSource for a session that tells a client neither the cursor's
// picture nor the pointer's place (a wlroots compositor, and the portal
// until its stream's cursor metadata is read): there is no picture to give,
// streams that show the cursor get it composited by the compositor, and the
// pointer's place is where the host's own poster last put it.
//
// Any thread.

#include <memory>

#include "platform/CursorSource.h"
#include "platform/EventPoster.h"

namespace zyno {

class PosterCursorSource final : public CursorSource {
 public:
  // `events` is read only for where it put the pointer; it may be called from
  // another thread than its own caller's, so only pointerLocation(), which
  // reads one value, is asked of it.
  explicit PosterCursorSource(std::weak_ptr<EventPoster> events) : events_(std::move(events)) {}
  std::optional<CursorPicture> currentCursor() override { return std::nullopt; }
  std::optional<Point> pointerLocation() override;
  std::optional<Bytes> png(const CursorPicture&) override { return std::nullopt; }

 private:
  std::weak_ptr<EventPoster> events_;
};

}  // namespace zyno
