// SPDX-License-Identifier: GPL-3.0-or-later
// A captured picture to the consumer's I420 frame, at its size or scaled.

#include "platform/FrameScaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ColorConversion.h"

namespace zyno {
namespace {

// A packed I420 frame.
struct Frame {
  PixelBuffer buffer;
  std::vector<uint8_t> storage;

  Frame(int width, int height) {
    buffer.width = width;
    buffer.height = height;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    storage.assign(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch, 0);
    buffer.planes[0] = storage.data();
    buffer.planes[1] = storage.data() + static_cast<size_t>(width) * height;
    buffer.planes[2] = buffer.planes[1] + static_cast<size_t>(cw) * ch;
    buffer.strides[0] = width;
    buffer.strides[1] = cw;
    buffer.strides[2] = cw;
  }
  uint8_t luma(int x, int y) const { return buffer.planes[0][y * buffer.strides[0] + x]; }
};

// A BGRA picture, rows padded, black on its left half and white on its right.
struct Picture {
  int width, height, stride;
  std::vector<uint8_t> bgra;
  Picture(int w, int h) : width(w), height(h), stride(w * 4 + 12), bgra(stride * h, 0) {
    for (int y = 0; y < h; ++y) {
      for (int x = w / 2; x < w; ++x) {
        for (int c = 0; c < 4; ++c) bgra[y * stride + x * 4 + c] = 0xFF;
      }
    }
  }
};

struct Sizes {
  int fromWidth, fromHeight, toWidth, toHeight;
};

class FrameScalerTest : public ::testing::TestWithParam<Sizes> {};

// Whatever the sizes, the halves stay where they were: dark on the left
// edge, light on the right one (BT.709 limited range: 16 and 235; bilinear
// filtering may take the edge a step off).
TEST_P(FrameScalerTest, ThePictureFillsTheFrame) {
  const Sizes s = GetParam();
  Picture picture(s.fromWidth, s.fromHeight);
  Frame frame(s.toWidth, s.toHeight);
  FrameScaler scaler;
  scaler.toI420(picture.bgra.data(), picture.stride, picture.width, picture.height, frame.buffer);
  for (int y : {0, s.toHeight / 2, s.toHeight - 1}) {
    EXPECT_NEAR(frame.luma(0, y), 16, 3) << "row " << y;
    EXPECT_NEAR(frame.luma(s.toWidth - 1, y), 235, 3) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameScalerTest,
                         ::testing::Values(Sizes{64, 32, 64, 32},    // as it is
                                           Sizes{128, 64, 64, 32},   // down
                                           Sizes{64, 32, 200, 100},  // up
                                           Sizes{120, 40, 30, 60},   // stretched
                                           Sizes{65, 33, 17, 9}));   // odd

// At its own size the picture is only converted, byte for byte as the
// converter alone makes it; a size change after that scales again.
TEST(FrameScaler, AtItsOwnSizeThePictureIsOnlyConverted) {
  Picture picture(48, 20);
  picture.bgra[5 * picture.stride + 3 * 4] = 0x40;
  Frame direct(48, 20), scaled(48, 20);
  ColorConversion::bgraToI420Bt709(picture.bgra.data(), picture.stride, direct.buffer);
  FrameScaler scaler;
  Frame small(24, 10);
  scaler.toI420(picture.bgra.data(), picture.stride, 48, 20, small.buffer);
  scaler.toI420(picture.bgra.data(), picture.stride, 48, 20, scaled.buffer);
  EXPECT_EQ(scaled.storage, direct.storage);
  scaler.release();
  scaler.toI420(picture.bgra.data(), picture.stride, 48, 20, small.buffer);
  EXPECT_NEAR(small.luma(23, 9), 235, 3);
}

// A large picture is cut into bands of rows that threads scale and convert
// side by side; the frame must be the one a single pass makes, seams and odd
// last rows included, down and up, and again after the threads are released.
TEST(FrameScaler, BandsMakeTheFrameOnePassMakes) {
  const Sizes cases[] = {{3840, 2160, 2732, 1536},  // a 4K screen to a tablet's size
                         {3840, 2160, 1366, 769},   // an odd height
                         {2560, 1600, 3840, 2400},  // up
                         {3840, 2160, 2732, 4}};    // fewer rows than bands
  for (const Sizes& s : cases) {
    SCOPED_TRACE(testing::Message()
                 << s.fromWidth << "x" << s.fromHeight << " to " << s.toWidth << "x" << s.toHeight);
    Picture picture(s.fromWidth, s.fromHeight);
    uint32_t seed = 1;
    for (auto& byte : picture.bgra) {
      seed = seed * 1664525 + 1013904223;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    Frame single(s.toWidth, s.toHeight), banded(s.toWidth, s.toHeight);
    FrameScaler(1).toI420(picture.bgra.data(), picture.stride, s.fromWidth, s.fromHeight,
                          single.buffer);
    FrameScaler scaler(4);
    for (int round = 0; round < 2; ++round) {
      std::fill(banded.storage.begin(), banded.storage.end(), 0);
      scaler.toI420(picture.bgra.data(), picture.stride, s.fromWidth, s.fromHeight, banded.buffer);
      EXPECT_TRUE(banded.storage == single.storage) << "round " << round;
      scaler.release();
    }
  }
}

}  // namespace
}  // namespace zyno
