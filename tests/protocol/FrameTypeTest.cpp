// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/FrameType.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

// Runs all 256 byte values through frameType, expecting 1 to 8 to keep their number and the rest
// to give nothing, then ties four numbers to their names.
TEST(FrameTypeTest, EveryByteMapsToItsTypeOrToNothing) {
  // An int, because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int raw = 0; raw <= 255; ++raw) {
    const std::optional<FrameType> type = frameType(static_cast<uint8_t>(raw));
    if (raw >= 1 && raw <= 8) {
      ASSERT_TRUE(type) << raw;
      EXPECT_EQ(static_cast<int>(*type), raw);
    } else {
      EXPECT_FALSE(type) << raw;
    }
  }
  EXPECT_EQ(frameType(1), FrameType::control);
  EXPECT_EQ(frameType(4), FrameType::pointer);
  EXPECT_EQ(frameType(5), FrameType::videoAck);
  EXPECT_EQ(frameType(8), FrameType::videoConfigHEVC);
}

}  // namespace
}  // namespace zyno
