// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CursorPayloads.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

// Pins the byte layout of two cursor payloads by comparing encoded output with literal bytes, then
// parsing it back. A position is two big-endian floats and a flag byte; an image is four
// big-endian floats followed by the PNG data. The literal bytes matter because an encoder and a
// parser sharing the same mistake would still pass a round trip.
TEST(CursorPayloadsTest, PositionIsNineBytes) {
  const CursorPosition position{0.25F, 0.75F, true};
  EXPECT_EQ(position.encoded(), (Bytes{0x3E, 0x80, 0x00, 0x00, 0x3F, 0x40, 0x00, 0x00, 0x01}));
  EXPECT_EQ(CursorPosition::parse(position.encoded()), position);

  const CursorPosition hidden{1.0F, 0.0F, false};
  EXPECT_EQ(hidden.encoded(), (Bytes{0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(CursorPayloadsTest, PositionParseWantsExactlyNineBytes) {
  Bytes data = CursorPosition{0.5F, 0.5F, true}.encoded();
  data.push_back(0);
  EXPECT_FALSE(CursorPosition::parse(data));
  // The buffer holds ten bytes by now, so the first eight are one short of a position, while the
  // check above had one too many.
  EXPECT_FALSE(CursorPosition::parse(ByteView(data).first(8)));
}

TEST(CursorPayloadsTest, ImageIsSixteenByteHeaderThenThePng) {
  // A 32 x 48 cursor on a display 2048 pixels wide: every field differs, so a
  // swapped pair cannot pass. Both sizes are fractions of the display's width.
  const Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00};
  const CursorImage image{0.5F, 0.25F, 32.0F / 2048, 48.0F / 2048, png};
  const Bytes encoded = image.encoded();
  // Stops the test on a wrong size, since the slices below step 16 bytes into the buffer.
  ASSERT_EQ(encoded.size(), png.size() + CursorImage::kHeaderSize);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 16),
            (Bytes{0x3F, 0x00, 0x00, 0x00,     // hotX 0.5
                   0x3E, 0x80, 0x00, 0x00,     // hotY 0.25
                   0x3C, 0x80, 0x00, 0x00,     // width 0.015625
                   0x3C, 0xC0, 0x00, 0x00}));  // height 0.0234375
  EXPECT_EQ(Bytes(encoded.begin() + 16, encoded.end()), png);

  const auto parsed = CursorImage::parse(encoded);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->hotX, 0.5F);
  EXPECT_EQ(parsed->hotY, 0.25F);
  EXPECT_EQ(parsed->width, 32.0F / 2048);
  EXPECT_EQ(parsed->height, 48.0F / 2048);
  EXPECT_EQ(parsed->png, png);
}

TEST(CursorPayloadsTest, ImageWithoutPngIsTheHeaderAlone) {
  const Bytes encoded = CursorImage{}.encoded();
  // Four floats of 0.0 are sixteen zero bytes, and the empty PNG adds none.
  EXPECT_EQ(encoded, Bytes(16, 0));
  EXPECT_FALSE(CursorImage::parse(ByteView(encoded).first(15)));
}

}  // namespace
}  // namespace zyno
