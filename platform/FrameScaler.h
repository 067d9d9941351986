// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A captured BGRA picture to the I420 frame the consumer's encoder is made
// for: scaled (bilinear) to the frame's size where the two differ, then
// converted with the BT.709 matrix (ColorConversion). Portable; every
// capture backend's producer uses it. One thread at a time; any thread.

#include <cstdint>
#include <vector>

#include "platform/PixelBuffer.h"

namespace zyno {

class FrameScaler {
 public:
  // Converts the `width` x `height` picture at `bgra`, rows `stride` bytes
  // apart, into `out` (whose own width and height are the target size).
  void toI420(const uint8_t* bgra, int stride, int width, int height, const PixelBuffer& out);
  // Gives the scaled picture's memory back (a stopped stream).
  void release();

 private:
  std::vector<uint8_t> scaled_;  // kept between frames of one size
};

}  // namespace zyno
