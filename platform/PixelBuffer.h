// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A captured picture in the encoder's format: planar 4:2:0 (I420), BT.709
// limited range. Buffers come from a pool and go back to it when the last
// reference is dropped, so steady-state capture allocates no frame memory.

#include <cstdint>
#include <memory>

namespace zyno {

struct PixelBuffer {
  int width = 0;
  int height = 0;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, U, V
  int strides[3] = {0, 0, 0};
};

using FrameRef = std::shared_ptr<const PixelBuffer>;

}  // namespace zyno
