// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading back and judging the pictures a client decoded (its --snapshot PNGs).

#include <filesystem>
#include <optional>

#include "platform/RgbaImage.h"

namespace zyno::test {

// The PNG at `path`, or nullopt when it is missing or not a PNG.
std::optional<RgbaImage> readPng(const std::filesystem::path& path);

// The mean colour of the middle half of each block of the test pattern (an
// 8 x 6 grid, as XDrawing draws it), in `actual` against `expected`. Block
// interiors are flat, so a faithful stream is within a few levels there; the
// edges are left out on purpose (4:2:0 chroma blurs them by a pixel or two).
struct BlockCheck {
  int blocks = 0;
  int wrong = 0;     // blocks off by more than the tolerance in some channel
  double worst = 0;  // the largest mean difference of any block and channel
};
BlockCheck compareBlocks(const RgbaImage& expected, const RgbaImage& actual, int tolerance);

}  // namespace zyno::test
