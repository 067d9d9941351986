// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CursorDrawing.h"

#include <cstddef>

namespace zyno::CursorDrawing {

void draw(const Cursor& cursor, int x, int y, uint8_t* bgra, int stride, int width, int height) {
  const int left = x - cursor.hotX;
  const int top = y - cursor.hotY;
  for (int cy = 0; cy < cursor.height; ++cy) {
    const int row = top + cy;
    if (row < 0 || row >= height) continue;
    uint8_t* line = bgra + static_cast<ptrdiff_t>(row) * stride;
    for (int cx = 0; cx < cursor.width; ++cx) {
      const int column = left + cx;
      if (column < 0 || column >= width) continue;
      const uint32_t argb = cursor.argb[static_cast<size_t>(cy) * cursor.width + cx];
      const uint32_t a = argb >> 24;
      if (a == 0) continue;
      uint8_t* p = line + 4 * column;
      // Premultiplied: the cursor's colour plus what shows through it.
      const uint32_t keep = 255 - a;
      p[0] = static_cast<uint8_t>((argb & 0xFF) + (p[0] * keep + 127) / 255);
      p[1] = static_cast<uint8_t>(((argb >> 8) & 0xFF) + (p[1] * keep + 127) / 255);
      p[2] = static_cast<uint8_t>(((argb >> 16) & 0xFF) + (p[2] * keep + 127) / 255);
    }
  }
}

}  // namespace zyno::CursorDrawing
