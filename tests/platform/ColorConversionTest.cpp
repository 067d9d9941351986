// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ColorConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zyno {
namespace {

constexpr uint8_t kGuard = 0xA5;

// A BGRA source with padded rows that may start off alignment, and an I420
// target whose planes have padded rows with guard bytes after each row's end.
struct Picture {
  int width;
  int height;
  int stride;
  std::vector<uint8_t> storage;
  uint8_t* bgra;

  // Members are initialised in declaration order, so stride has to stay declared above storage,
  // whose size uses it. With w 3, h 3, padding 4 and misalign 1 the stride is 16 and storage holds
  // 48 + 1 + 1 bytes, the picture starting at byte 1. bgra points into storage, so storage must
  // not be resized.
  Picture(int w, int h, int padding = 0, int misalign = 0)
      : width(w),
        height(h),
        stride(4 * w + padding),
        storage(static_cast<size_t>(stride) * h + misalign + 1, 0) {
    bgra = storage.data() + misalign;
  }
  uint8_t* pixel(int x, int y) { return bgra + static_cast<ptrdiff_t>(y) * stride + 4 * x; }
};

struct Planes {
  PixelBuffer buffer;
  std::vector<uint8_t> plane[3];

  Planes(int width, int height, int padding = 7) {
    buffer.width = width;
    buffer.height = height;
    // Chroma sizes round up, so an odd last row or column still gets a sample: 33x3 luma has 17x2
    // chroma.
    int widths[3] = {width, (width + 1) / 2, (width + 1) / 2};
    int heights[3] = {height, (height + 1) / 2, (height + 1) / 2};
    for (int p = 0; p < 3; ++p) {
      buffer.strides[p] = widths[p] + padding;
      // Samples start as guards too, so one that only the fast path leaves unwritten shows as a
      // mismatch unless its right value is 0xA5.
      plane[p].assign(static_cast<size_t>(buffer.strides[p]) * heights[p], kGuard);
      buffer.planes[p] = plane[p].data();
    }
  }
  uint8_t at(int p, int x, int y) const {
    return plane[p][static_cast<size_t>(y) * buffer.strides[p] + x];
  }
  int planeWidth(int p) const { return p == 0 ? buffer.width : (buffer.width + 1) / 2; }
  int planeHeight(int p) const { return p == 0 ? buffer.height : (buffer.height + 1) / 2; }
};

// Row padding and the bytes before a misaligned start get random values as well, so a path that
// takes a pixel from beyond the row's end is likely to give a different result.
void fillRandom(Picture& picture, std::mt19937& random) {
  for (auto& byte : picture.storage) byte = static_cast<uint8_t>(random());
}

// The first differing sample, or "" when both conversions agree; also fails
// when a guard byte after a row was written.
std::string compare(const Planes& fast, const Planes& reference) {
  static const char* names[3] = {"Y", "U", "V"};
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < fast.planeHeight(p); ++y) {
      // Runs to the stride rather than the width to take in the guards. Only fast's guards are
      // checked here, and its sizes serve for both arguments, so the two must have been built
      // alike.
      for (int x = 0; x < fast.buffer.strides[p]; ++x) {
        uint8_t a = fast.at(p, x, y);
        uint8_t b = reference.at(p, x, y);
        if (x >= fast.planeWidth(p)) {
          if (a != kGuard) {
            return std::string(names[p]) + " row padding written at " + std::to_string(x) + "," +
                   std::to_string(y);
          }
        } else if (a != b) {
          return std::string(names[p]) + " at " + std::to_string(x) + "," + std::to_string(y) +
                 ": " + std::to_string(a) + " vs " + std::to_string(b);
        }
      }
    }
  }
  return "";
}

struct Converted {
  Planes fast;
  Planes reference;
};

Converted convertBoth(const Picture& picture) {
  Converted out{Planes(picture.width, picture.height), Planes(picture.width, picture.height)};
  ColorConversion::bgraToI420Bt709(picture.bgra, picture.stride, out.fast.buffer);
  ColorConversion::bgraToI420Bt709Portable(picture.bgra, picture.stride, out.reference.buffer);
  return out;
}

// Sizes around the 32-column SIMD step, odd sizes, and whole frames.
TEST(ColorConversionTest, FastPathMatchesPortableOnRandomPictures) {
  if (!ColorConversion::hasFastPath()) GTEST_SKIP() << "this processor has no SIMD path";
  struct Case {
    int width, height, padding, misalign;
  };
  // Widths 31, 32 and 33 fall just short of one step, on it and one column past it; 95 and 96 do
  // the same at the third step. {127, 11, 4, 3} has a stride of 4 * 127 + 4 = 512 and starts 3
  // bytes in.
  const Case cases[] = {
      {1, 1, 0, 0},   {2, 2, 0, 0},    {3, 3, 4, 1},    {31, 5, 0, 0},    {32, 2, 0, 0},
      {33, 3, 8, 2},  {63, 7, 12, 3},  {64, 4, 0, 0},   {65, 9, 4, 0},    {95, 1, 0, 1},
      {96, 6, 64, 0}, {127, 11, 4, 3}, {1281, 3, 0, 0}, {1920, 16, 0, 0}, {1366, 17, 40, 2},
  };
  std::mt19937 random(1);
  for (const Case& c : cases) {
    Picture picture(c.width, c.height, c.padding, c.misalign);
    fillRandom(picture, random);
    Converted out = convertBoth(picture);
    EXPECT_EQ(compare(out.fast, out.reference), "") << c.width << "x" << c.height << " padding "
                                                    << c.padding << " misaligned by " << c.misalign;
    // The portable converter must keep off the padding too.
    Planes guardsOnly(c.width, c.height);
    // compare looked only at the fast planes' padding. guardsOnly lends its sizes alone, which
    // match out.reference because both use the default padding.
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < guardsOnly.planeHeight(p); ++y) {
        for (int x = guardsOnly.planeWidth(p); x < guardsOnly.buffer.strides[p]; ++x) {
          ASSERT_EQ(out.reference.at(p, x, y), kGuard) << "portable wrote row padding";
        }
      }
    }
  }
}

// Every one of the 2^24 colours once (luma exhaustively; chroma sees each
// colour in many 2x2 neighbourhoods), in 64 slabs of 4096x64.
TEST(ColorConversionTest, FastPathMatchesPortableForEveryColour) {
  if (!ColorConversion::hasFastPath()) GTEST_SKIP() << "this processor has no SIMD path";
  Picture picture(4096, 64);
  for (uint32_t slab = 0; slab < 64; ++slab) {
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 4096; ++x) {
        // Row number across all slabs in the upper 12 bits, column in the lower 12: slab 1, y 2, x
        // 3 gives 66 << 12 | 3 = 0x042003, so B 0x03, G 0x20, R 0x04.
        uint32_t colour = ((slab * 64 + static_cast<uint32_t>(y)) << 12) | static_cast<uint32_t>(x);
        uint8_t* p = picture.pixel(x, y);
        p[0] = static_cast<uint8_t>(colour);
        p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour >> 16);
        p[3] = static_cast<uint8_t>(x * 7);
      }
    }
    Converted out = convertBoth(picture);
    ASSERT_EQ(compare(out.fast, out.reference), "") << "slab " << slab;
  }
}

// Known BT.709 limited-range values; the unused fourth byte must not matter.
TEST(ColorConversionTest, PureColoursGiveTheirBt709Values) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    uint8_t y, u, v;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 235, 128, 128},
      {"red", 255, 0, 0, 63, 102, 240},  {"green", 0, 255, 0, 173, 42, 26},
      {"blue", 0, 0, 255, 32, 240, 118}, {"grey", 128, 128, 128, 126, 128, 128},
  };
  for (const Case& c : cases) {
    // 67 columns are two 32-column steps and three over, and both sizes are odd, so the edge
    // chroma samples are covered too.
    Picture picture(67, 5, 12, 1);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        uint8_t* p = picture.pixel(x, y);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = static_cast<uint8_t>(x * 37 + y);
      }
    }
    Converted out = convertBoth(picture);
    // No skip without SIMD here: both entry points must give these values on any processor.
    for (const Planes* planes : {&out.fast, &out.reference}) {
      const uint8_t expected[3] = {c.y, c.u, c.v};
      for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < planes->planeHeight(p); ++y) {
          for (int x = 0; x < planes->planeWidth(p); ++x) {
            ASSERT_EQ(planes->at(p, x, y), expected[p])
                << c.name << (planes == &out.fast ? " fast" : " portable") << " plane " << p
                << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// The reference against the BT.709 formula in floating point: luma per
// pixel, chroma from the mean of each 2x2 block, where an odd last row or
// column pairs with itself. Fixed-point rounding may differ by one level.
TEST(ColorConversionTest, PortableFollowsTheBt709FormulaWithCentredChroma) {
  const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  std::mt19937 random(3);
  Picture picture(37, 9, 4);
  fillRandom(picture, random);
  Planes out(picture.width, picture.height);
  ColorConversion::bgraToI420Bt709Portable(picture.bgra, picture.stride, out.buffer);
  auto luma = [&](double r, double g, double b) { return kr * r + kg * g + kb * b; };
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.pixel(x, y);
      double expected = 16 + 219 * luma(p[2], p[1], p[0]) / 255;
      EXPECT_NEAR(out.at(0, x, y), expected, 1.0) << x << "," << y;
    }
  }
  for (int y = 0; y < out.planeHeight(1); ++y) {
    for (int x = 0; x < out.planeWidth(1); ++x) {
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // Clamping repeats the edge: for x 18 in this 37-column picture both dx give column 36,
          // so it counts twice in the mean.
          int sx = std::min(2 * x + dx, picture.width - 1);
          int sy = std::min(2 * y + dy, picture.height - 1);
          const uint8_t* p = picture.pixel(sx, sy);
          r += p[2] / 4.0;
          g += p[1] / 4.0;
          b += p[0] / 4.0;
        }
      }
      double l = luma(r, g, b);
      // b - l spans plus or minus 255 * (1 - kb), so the division scales it to plus or minus 112
      // around 128; pure blue comes to 240.
      EXPECT_NEAR(out.at(1, x, y), 128 + 224 * (b - l) / (255 * 2 * (1 - kb)), 1.0)
          << x << "," << y;
      EXPECT_NEAR(out.at(2, x, y), 128 + 224 * (r - l) / (255 * 2 * (1 - kr)), 1.0)
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace zyno
