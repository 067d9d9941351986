// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CursorSource on a wlroots compositor. No protocol of sway 1.7 hands a
// client the cursor's picture or the pointer's place, so there is no picture
// to give: streams that show the cursor get it composited by the compositor
// (screencopy's overlay_cursor), and the pointer's place is where the host's
// own poster last put it.
//
// Any thread.

#include <memory>

#include "platform/CursorSource.h"
#include "platform/EventPoster.h"

namespace zyno {

class WlrCursorSource final : public CursorSource {
 public:
  // `events` is read only for where it put the pointer; it may be called from
  // another thread than its own caller's, so only pointerLocation(), which
  // reads one value, is asked of it.
  explicit WlrCursorSource(std::weak_ptr<EventPoster> events) : events_(std::move(events)) {}
  std::optional<CursorPicture> currentCursor() override { return std::nullopt; }
  std::optional<Point> pointerLocation() override;
  std::optional<Bytes> png(const CursorPicture&) override { return std::nullopt; }

 private:
  std::weak_ptr<EventPoster> events_;
};

}  // namespace zyno
