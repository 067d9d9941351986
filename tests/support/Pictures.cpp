// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/Pictures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/PngWriter.h"

namespace zyno::test {

// Decodes a PNG file into pixels and compares two pictures by the mean colour of 48 blocks, so
// noise that averages out within a block passes while a block of the wrong colour counts.
std::optional<RgbaImage> readPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return PngWriter::decode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

BlockCheck compareBlocks(const RgbaImage& expected, const RgbaImage& actual, int tolerance) {
  BlockCheck check;
  const int columns = 8, rows = 6;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int x0 = c * expected.width / columns, x1 = (c + 1) * expected.width / columns;
      const int y0 = r * expected.height / rows, y1 = (r + 1) * expected.height / rows;
      double diff[3] = {0, 0, 0};
      int n = 0;
      // At 320 x 240 a block is 40 x 40: x runs from x0 + 10 to below x0 + 30 in steps of 2, and y
      // likewise, giving 100 samples.
      for (int y = y0 + (y1 - y0) / 4; y < y1 - (y1 - y0) / 4; y += 2) {
        for (int x = x0 + (x1 - x0) / 4; x < x1 - (x1 - x0) / 4; x += 2) {
          // One index, made from the width of `expected`, serves both pictures, so they must have
          // the same size.
          const size_t i = (static_cast<size_t>(y) * expected.width + x) * 4;
          for (int k = 0; k < 3; ++k) diff[k] += actual.pixels[i + k] - expected.pixels[i + k];
          ++n;
        }
      }
      ++check.blocks;
      double worst = 0;
      for (double d : diff) worst = std::max(worst, std::abs(d / n));
      check.worst = std::max(check.worst, worst);
      if (worst > tolerance) ++check.wrong;
    }
  }
  return check;
}

}  // namespace zyno::test
