// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cursor as a PipeWire stream's cursor metadata last showed it: where it
// is on the streamed picture and its shape. A capture stream given one in
// its PipeWireSource keeps it up to date, so a CursorSource of the portal
// session can send the cursor to a client that draws its own.
//
// Threads: any; the stream writes from its loop thread.

#include <mutex>
#include <optional>

#include "platform/CursorSource.h"
#include "platform/Geometry.h"

namespace zyno {

class PipeWireCursor {
 public:
  // Where the hot spot is, in pixels of the source's picture (not of the
  // scaled frames); nothing while no cursor is shown over the picture or
  // none was reported yet.
  std::optional<Point> position() const;
  // The last shape the stream reported; nothing before the first.
  std::optional<CursorPicture> picture() const;
  // Whether the stream has said anything of the cursor yet: told nothing,
  // position()'s nothing means "not known" rather than "not over the picture".
  bool reported() const;
  // The source's picture size in pixels, what position() is measured in;
  // nothing before the stream's format is known.
  std::optional<Size> pictureSize() const;

  // The stream's side.
  void setPosition(std::optional<Point> position);
  // A new shape: its serial is one more than the last one's. The last
  // shape sent again changes nothing.
  void setPicture(CursorPicture picture);
  void setPictureSize(Size size);

 private:
  mutable std::mutex mutex_;
  std::optional<Point> position_;
  std::optional<CursorPicture> picture_;
  std::optional<Size> pictureSize_;
  uint64_t serial_ = 0;
  bool reported_ = false;
};

}  // namespace zyno
