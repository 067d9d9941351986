// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PixelLayout.h"

#include <gtest/gtest.h>

#include <limits>

namespace zyno {
namespace {

// The tests feed tables of sizes to the static arithmetic of PixelLayout, which decides how many
// bytes a picture or a mapped region spans and whether they fit. A wrong layout is answered with
// nullopt or false, not with an exception. k32 builds values that look small once cut to 32 bits,
// such as a stride of k32 + 1280, so arithmetic in too narrow a type fails the tables.
constexpr uint64_t k32 = uint64_t{1} << 32;

TEST(PixelLayoutTest, ExtentIsTheLastRowsEndOrNothingForAnUnsoundLayout) {
  struct Case {
    int64_t width, height, stride;
    std::optional<size_t> extent;
  };
  const Case cases[] = {
      {320, 240, 1280, 1280u * 240},
      {320, 240, 1344, 1344u * 239 + 1280},  // padded rows: the last one is not
      {1, 1, 4, 4},
      {16384, 16384, 65536, size_t{65536} * 16384},
      {320, 240, 1276, std::nullopt},  // rows overlap, the last runs 240 bytes on
      {320, 240, 0, std::nullopt},
      {320, 240, -1280, std::nullopt},
      {320, 240, int64_t{k32} + 1280, std::nullopt},  // wraps to 1280 in 32 bits
      {320, 240, 65540, std::nullopt},
      {0, 240, 1280, std::nullopt},
      {320, -240, 1280, std::nullopt},
      {16385, 1, 65540, std::nullopt},
      {1, int64_t{k32} + 1, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " +
                 std::to_string(c.stride));
    // The extent is stride * (height - 1) + width * 4: for 1344 by 240 rows that is 321216 + 1280
    // = 322496.
    EXPECT_EQ(PixelLayout::extent(c.width, c.height, c.stride), c.extent);
  }
}

TEST(PixelLayoutTest, WithinHoldsOnlyWhatFitsWhateverTheSumWrapsTo) {
  struct Case {
    uint64_t offset, length, size;
    bool within;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {0, 100, 100, true},        {10, 90, 100, true},  {0, 0, 0, true},
      {10, 91, 100, false},       {101, 0, 100, false}, {k32 - 16, 32, 100, false},
      {max - 10, 20, 100, false},  // the sum wraps to 9
      {50, max, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length) + " in " +
                 std::to_string(c.size));
    // An offset past the end fails even with length 0, and 50 + max would wrap to 49 and seem to
    // fit in 100.
    EXPECT_EQ(PixelLayout::within(c.offset, c.length, c.size), c.within);
  }
}

TEST(PixelLayoutTest, MapsARegionOnlyWhenTheFileReallyHoldsIt) {
  struct Case {
    uint64_t mapOffset, maxSize, fileSize;
    std::optional<size_t> length;
  };
  const Case cases[] = {
      {0, 307200, 307200, 307200},
      {4096, 307200, 311296, 311296},
      {0, 307200, 4096, std::nullopt},  // a descriptor shorter than it claims
      {4096, 307200, 307200, std::nullopt},
      {k32 - 4096, 8192, 4096, std::nullopt},  // 32-bit sum: 4096, which the file holds
      {0, 0, 4096, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mapOffset) + "+" + std::to_string(c.maxSize) + " of " +
                 std::to_string(c.fileSize));
    // The length counts from the start of the file, offset included: 4096 + 307200 = 311296. An
    // empty region gives nullopt.
    EXPECT_EQ(PixelLayout::mappedLength(c.mapOffset, c.maxSize, c.fileSize), c.length);
  }
}

}  // namespace
}  // namespace zyno
