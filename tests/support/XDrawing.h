// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Draws known pictures on an X display for capture tests: solid blocks with
// sharp edges straight onto the root window, and pointer moves. Test-only;
// owns its own connection.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/RgbaImage.h"

namespace zyno::test {

class XDrawing {
 public:
  struct Block {
    int x, y, width, height;
    uint32_t rgb;  // 0xRRGGBB
  };

  explicit XDrawing(const std::string& display);
  ~XDrawing();
  XDrawing(const XDrawing&) = delete;
  XDrawing& operator=(const XDrawing&) = delete;

  void fill(const Block& block);
  // Blocks of a fixed pattern covering `width` x `height` at the origin; the
  // same pattern as picture().
  void drawPattern(int width, int height, int variant = 0);
  static RgbaImage picture(int width, int height, int variant = 0);
  void movePointer(int x, int y);
  // Waits until the server has drawn everything asked so far.
  void sync();

 private:
  static std::vector<Block> pattern(int width, int height, int variant);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno::test
