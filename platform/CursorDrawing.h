// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Draws a cursor into a captured frame, for streams that show the cursor in
// the video. Pure pixel code; any thread.

#include <cstdint>
#include <vector>

namespace zyno::CursorDrawing {

// A cursor picture ready to draw: premultiplied ARGB, one 32-bit value a
// pixel (alpha in the top byte, blue in the lowest), width * height of them,
// rows packed.
struct Cursor {
  int width = 0;
  int height = 0;
  int hotX = 0;  // pixels from the picture's top-left corner
  int hotY = 0;
  std::vector<uint32_t> argb;
  bool operator==(const Cursor&) const = default;
};

// Composites `cursor` with its hot spot at (x, y) over the `width` x `height`
// BGRA frame at `bgra` (rows `stride` bytes apart; the fourth byte is left
// alone), with "over" blending and rounding to nearest. Whatever falls
// outside the frame is left out.
void draw(const Cursor& cursor, int x, int y, uint8_t* bgra, int stride, int width, int height);

}  // namespace zyno::CursorDrawing
