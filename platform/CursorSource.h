// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system cursor: its picture and hot spot, a cheap identity to tell a new
// shape from the last one, and where the pointer is.
//
// Any thread; implementations serialise their own access to the system.

#include <cstdint>
#include <optional>

#include "base/Bytes.h"
#include "platform/Geometry.h"

namespace zyno {

// (Not "CursorShape": X11 headers define that name as a macro.)
struct CursorPicture {
  // Changes whenever the system installs another cursor; the same picture may
  // come back under a new serial.
  uint64_t serial = 0;
  // Of the pixels, size and hot spot: equal hashes mean the same picture.
  uint64_t hash = 0;
  int width = 0;  // pixels
  int height = 0;
  Point hotSpot;  // pixels from the picture's top-left corner
  // Straight (not premultiplied) RGBA, width * height * 4 bytes, rows packed.
  Bytes rgba;
  // Pixels of the picture per unit of the display's bounds: on a scaled
  // monitor a stream's cursor comes at the stream's pixels, which the
  // layout's units are fewer than. 1 where the two are the same (X11).
  double pixelsPerUnit = 1;
  bool operator==(const CursorPicture&) const = default;
};

class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // The current cursor; nothing when it cannot be read (or none is shown).
  virtual std::optional<CursorPicture> currentCursor() = 0;
  // Where the pointer is, in global (root window) coordinates.
  virtual std::optional<Point> pointerLocation() = 0;
  // The shape as a complete PNG file; nothing when it cannot be encoded.
  virtual std::optional<Bytes> png(const CursorPicture& shape) = 0;
};

}  // namespace zyno
