#pragma once
// BGRA (X11's 32-bit ZPixmap, little-endian: bytes B, G, R, X) to planar
// 4:2:0 with the BT.709 matrix at limited range. libyuv as packaged here
// converts RGB to YUV only with the BT.601 matrix, so this small converter
// does the BT.709 one. Any thread.

#include <cstdint>

#include "platform/PixelBuffer.h"

namespace zyno::ColorConversion {

// Converts the `out.width` x `out.height` picture at `bgra`, rows `stride`
// bytes apart. An odd last row or column repeats the one before it.
void bgraToI420Bt709(const uint8_t* bgra, int stride, const PixelBuffer& out);

}  // namespace zyno::ColorConversion
