// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// BGRA (X11's 32-bit ZPixmap, little-endian: bytes B, G, R, X) to planar
// 4:2:0 with the BT.709 matrix at limited range. libyuv as packaged here
// converts RGB to YUV only with the BT.601 matrix, so this small converter
// does the BT.709 one. Any thread.

#include <cstdint>

#include "platform/PixelBuffer.h"

namespace zyno::ColorConversion {

// Converts the `out.width` x `out.height` picture at `bgra`, rows `stride`
// bytes apart. An odd last row or column is paired with itself for chroma.
// Each chroma sample is the rounded mean of its 2x2 block (centre siting).
// Uses AVX2 where the processor has it; the result is the same, byte for
// byte, as bgraToI420Bt709Portable's.
void bgraToI420Bt709(const uint8_t* bgra, int stride, const PixelBuffer& out);

// The plain C++ converter, built on every target: the reference the fast
// path is tested against, and its fall-back.
void bgraToI420Bt709Portable(const uint8_t* bgra, int stride, const PixelBuffer& out);

// Whether bgraToI420Bt709 runs a SIMD path on this processor.
bool hasFastPath();

}  // namespace zyno::ColorConversion
