// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CursorSource on the XFixes extension, with an X connection of its own.
// The picture is read again only after the server reports a cursor change,
// so sampling an unchanged cursor costs one pass over the event queue.
//
// X11 cursors have no point size: the picture is the cursor's own pixels.
// Any thread; calls are serialised on the object's lock.

#include <memory>
#include <string>

#include "platform/CursorSource.h"

namespace zyno {

class XFixesCursorSource final : public CursorSource {
 public:
  // Opens `display` (empty: $DISPLAY). Throws zyno::Error (domain "X11":
  // cannotOpenDisplay, noXFixes) when it cannot be opened or has no XFIXES 2.
  static std::shared_ptr<XFixesCursorSource> create(const std::string& display);
  ~XFixesCursorSource() override;
  XFixesCursorSource(const XFixesCursorSource&) = delete;
  XFixesCursorSource& operator=(const XFixesCursorSource&) = delete;

  std::optional<CursorPicture> currentCursor() override;
  std::optional<Point> pointerLocation() override;
  std::optional<Bytes> png(const CursorPicture& shape) override;

 private:
  struct Impl;
  explicit XFixesCursorSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
