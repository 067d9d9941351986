// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Bytes.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

// Checks that readBE and appendBE convert between unsigned integers and bytes with the most
// significant byte first, at offsets that need not be multiples of the width.
TEST(BytesTest, ReadBigEndianAtSeveralWidthsAndOffsets) {
  const Bytes b = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
  EXPECT_EQ(readBE<uint8_t>(b, 9), 0xFF);
  EXPECT_EQ(readBE<uint16_t>(b, 1), 0x0102);
  EXPECT_EQ(readBE<uint16_t>(b, 8), 0x08FF);
  EXPECT_EQ(readBE<uint32_t>(b, 0), 0x00010203u);
  // Four bytes from offset 6 are 06 07 08 FF, which end exactly on the last of the ten.
  EXPECT_EQ(readBE<uint32_t>(b, 6), 0x060708FFu);
  EXPECT_EQ(readBE<uint64_t>(b, 2), 0x02030405060708FFull);
}

TEST(BytesTest, ReadIsRelativeToTheViewsOwnStart) {
  const Bytes b = {0xAA, 0x12, 0x34};
  ByteView tail = ByteView(b).subspan(1);
  // Offset 0 of the tail is index 1 of `b`, so AA is not seen.
  EXPECT_EQ(readBE<uint16_t>(tail, 0), 0x1234);
}

TEST(BytesTest, AppendIsTheInverseOfRead) {
  Bytes out;
  appendBE<uint32_t>(out, 0xDEADBEEF);
  appendBE<uint16_t>(out, 0x0102);
  appendBE<uint8_t>(out, 7);
  EXPECT_EQ(out, (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x07}));
  EXPECT_EQ(readBE<uint32_t>(out, 0), 0xDEADBEEFu);
}

}  // namespace
}  // namespace zyno
