// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's cursor payloads (`cursor` and `cursorImage` frames). Every float
// travels as its binary32 bit pattern, big-endian. Pure functions; any thread.

#include <cstdint>
#include <optional>

#include "base/Bytes.h"

namespace zyno {

// 0 x (binary32) | 4 y (binary32) | 8 visible (u8), exactly 9 bytes.
struct CursorPosition {
  static constexpr size_t kSize = 9;

  float x = 0;           // fraction of the streamed display's width, from its left edge
  float y = 0;           // fraction of its height, from its top edge
  bool visible = false;  // the pointer is inside the streamed display

  Bytes encoded() const;
  // For clients and tests: nothing unless exactly 9 bytes; a visible byte
  // other than 0 reads as visible.
  static std::optional<CursorPosition> parse(ByteView data);

  bool operator==(const CursorPosition&) const = default;
};

// 0 hotX | 4 hotY | 8 width | 12 height (all binary32) | 16 PNG file.
struct CursorImage {
  static constexpr size_t kHeaderSize = 16;

  float hotX = 0;    // fraction of the image's width, from its left edge
  float hotY = 0;    // fraction of the image's height, from its top edge
  float width = 0;   // fraction of the streamed display's width
  float height = 0;  // also a fraction of the display's width, not its height
  Bytes png;         // a complete PNG file

  // One allocation of png.size() + 16 bytes.
  Bytes encoded() const;
  // For clients and tests: nothing for fewer than 16 bytes.
  static std::optional<CursorImage> parse(ByteView data);

  bool operator==(const CursorImage&) const = default;
};

}  // namespace zyno
