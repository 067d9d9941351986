// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CursorDrawing.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyno {
namespace {

// A 4x3 BGRA frame with 4 bytes of padding a row; every pixel B 200, G 100,
// R 50 and a fourth byte of 77, the padding 0xEE. Neither of those two may
// change.
constexpr int kWidth = 4;
constexpr int kHeight = 3;
constexpr int kStride = kWidth * 4 + 4;

struct Bgr {
  uint8_t b, g, r;
};
constexpr Bgr kBackground{200, 100, 50};

std::vector<uint8_t> frame() {
  std::vector<uint8_t> f(kStride * kHeight, 0xEE);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &f[y * kStride + x * 4];
      p[0] = kBackground.b, p[1] = kBackground.g, p[2] = kBackground.r, p[3] = 77;
    }
  }
  return f;
}

void set(std::vector<uint8_t>& f, int x, int y, Bgr c) {
  uint8_t* p = &f[y * kStride + x * 4];
  p[0] = c.b, p[1] = c.g, p[2] = c.r;
}

// 2x2 with its hot spot at the bottom-right pixel: opaque blue, a fully
// transparent pixel whose colour bits are set anyway, a half-covering
// premultiplied pixel and opaque green.
CursorDrawing::Cursor cursor() {
  return {2, 2, 1, 1, {0xFF0000FF, 0x00FFFFFF, 0x80402010, 0xFF00FF00}};
}

TEST(CursorDrawingTest, BlendsPremultipliedPixelsAroundTheHotSpotAndClipsToTheFrame) {
  const Bgr blue{255, 0, 0};
  const Bgr green{0, 255, 0};
  // 0x10 + 200 * 127 / 255, 0x20 + 100 * 127 / 255, 0x40 + 50 * 127 / 255,
  // each rounded to nearest.
  const Bgr half{116, 82, 89};
  struct Pixel {
    int x, y;
    Bgr colour;
  };
  struct Case {
    const char* name;
    int x, y;  // where the hot spot goes
    std::vector<Pixel> changed;
  };
  const Case cases[] = {
      {"inside", 1, 1, {{0, 0, blue}, {0, 1, half}, {1, 1, green}}},
      {"over the top-left corner", 0, 0, {{0, 0, green}}},
      {"over the bottom-right corner", kWidth, kHeight, {{kWidth - 1, kHeight - 1, blue}}},
      {"beside the right edge, a row down", kWidth + 1, 2, {}},
      {"above the frame", 2, -1, {}},
      {"the middle of the last row", 3, 3, {{2, 2, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> actual = frame();
    CursorDrawing::draw(cursor(), c.x, c.y, actual.data(), kStride, kWidth, kHeight);
    std::vector<uint8_t> expected = frame();
    for (const Pixel& p : c.changed) set(expected, p.x, p.y, p.colour);
    EXPECT_EQ(actual, expected);
  }
}

}  // namespace
}  // namespace zyno
