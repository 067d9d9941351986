// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PngWriter.h"

#include <gtest/gtest.h>

#include "base/Error.h"

namespace zyno {
namespace {

// Pictures are encoded to PNG and decoded again, and the result must equal the input byte for
// byte. The picture made here varies along both axes, so swapped or shifted rows and channels show
// up, and gives every third column alpha 0 while its colour stays, which premultiplying would
// lose. Encoding reports bad arguments by throwing Error, while decoding bad bytes returns an
// empty optional.
RgbaImage checker(int width, int height) {
  RgbaImage image{width, height, Bytes(static_cast<size_t>(width * height * 4))};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[static_cast<size_t>((y * width + x) * 4)];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 13);
      p[2] = static_cast<uint8_t>((x + y) % 2 ? 255 : 0);
      p[3] = static_cast<uint8_t>(x % 3 == 0 ? 0 : 128 + y);  // alpha kept straight
    }
  }
  return image;
}

TEST(PngWriterTest, RoundTripKeepsEveryPixelAndAlpha) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{17, 9}, std::pair{64, 32}}) {
    RgbaImage image = checker(w, h);
    Bytes png = PngWriter::encode(image);
    // The signature is 8 bytes long, so this must hold before bytes 1 to 3 are read.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(png[2], 'N');
    EXPECT_EQ(png[3], 'G');
    auto decoded = PngWriter::decode(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, image) << w << "x" << h;
  }
}

TEST(PngWriterTest, HonoursRowStride) {
  RgbaImage image = checker(5, 3);
  int stride = 5 * 4 + 12;
  // The 12 bytes after each row's 20 hold 0xEE, so an encoder that ignored the stride would carry
  // them into the second row.
  Bytes padded(static_cast<size_t>(stride * 3), 0xEE);
  for (int y = 0; y < 3; ++y) {
    std::copy_n(&image.pixels[static_cast<size_t>(y * 20)], 20,
                &padded[static_cast<size_t>(y * stride)]);
  }
  auto decoded = PngWriter::decode(PngWriter::encodeRGBA(padded.data(), 5, 3, stride));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, image);
}

TEST(PngWriterTest, RejectsBadInput) {
  uint8_t pixel[4] = {};
  EXPECT_THROW(PngWriter::encodeRGBA(pixel, 0, 1, 4), Error);
  EXPECT_THROW(PngWriter::encodeRGBA(pixel, 1, 1, 3), Error);
  EXPECT_THROW(PngWriter::encodeRGBA(nullptr, 1, 1, 4), Error);
  EXPECT_FALSE(PngWriter::decode(Bytes{}));
  EXPECT_FALSE(PngWriter::decode(bytesOf("not a png at all, only text")));
  Bytes truncated = PngWriter::encode(checker(8, 8));
  // Half of the file still begins with a whole signature, so the refusal has to come from the
  // decoding after it.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(PngWriter::decode(truncated));
}

}  // namespace
}  // namespace zyno
