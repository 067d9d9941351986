#include "protocol/CursorPayloads.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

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
  EXPECT_FALSE(CursorPosition::parse(ByteView(data).first(8)));
}

TEST(CursorPayloadsTest, ImageIsSixteenByteHeaderThenThePng) {
  const Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0x00};
  const CursorImage image{0.5F, 0.25F, 0.0125F, 0.0125F, png};
  const Bytes encoded = image.encoded();
  ASSERT_EQ(encoded.size(), png.size() + CursorImage::kHeaderSize);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 8),
            (Bytes{0x3F, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00}));
  // width and height share one value here: both are fractions of the width.
  EXPECT_EQ(Bytes(encoded.begin() + 8, encoded.begin() + 12),
            Bytes(encoded.begin() + 12, encoded.begin() + 16));
  EXPECT_EQ(Bytes(encoded.begin() + 16, encoded.end()), png);
  EXPECT_EQ(CursorImage::parse(encoded), image);
}

TEST(CursorPayloadsTest, ImageWithoutPngIsTheHeaderAlone) {
  const Bytes encoded = CursorImage{}.encoded();
  EXPECT_EQ(encoded, Bytes(16, 0));
  EXPECT_FALSE(CursorImage::parse(ByteView(encoded).first(15)));
}

}  // namespace
}  // namespace zyno
