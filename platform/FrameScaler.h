// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A captured BGRA picture to the I420 frame the consumer's encoder is made
// for: scaled (bilinear) to the frame's size where the two differ, then
// converted with the BT.709 matrix (ColorConversion). Portable; every
// capture backend's producer uses it. One thread at a time; any thread.
//
// A large picture is scaled and converted in bands of rows, one a core (at
// most four, one for each 1080p of the captured picture), on threads the
// scaler keeps while it scales: a 4K screen's bilinear scale alone takes
// about 9 ms on one core, more than half a frame's time at 60 a second.
// The bands' frame is the same, byte for byte, as one pass makes it.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/PixelBuffer.h"

namespace zyno {

class FrameScaler {
 public:
  // `maxBands`: at most this many bands; 0 takes the process's cores.
  explicit FrameScaler(int maxBands = 0);
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // Converts the `width` x `height` picture at `bgra`, rows `stride` bytes
  // apart, into `out` (whose own width and height are the target size).
  void toI420(const uint8_t* bgra, int stride, int width, int height, const PixelBuffer& out);
  // Gives the scaled picture's memory and the band threads back (a stopped
  // stream).
  void release();

 private:
  class Bands;

  int bandsFor(int width, int height) const;
  void scaleRows(const uint8_t* bgra, int stride, int width, int height, const PixelBuffer& out,
                 int firstRow, int endRow);

  int maxBands_;
  std::vector<uint8_t> scaled_;  // kept between frames of one size
  std::unique_ptr<Bands> bands_;
};

}  // namespace zyno
