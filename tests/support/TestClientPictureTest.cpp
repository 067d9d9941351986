// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestClientPicture.h"

#include <gtest/gtest.h>

namespace zyno::test {
namespace {

// Checks the picture searches against small images drawn in memory, so no client or compositor has
// to run. filled makes a flat picture, paint draws a box on it, and desktop combines them into a
// 64 x 48 screen showing the client's window. The tests compare the boxes, centres and messages
// with numbers that follow from those drawings; the last one checks the command line instead.
constexpr uint32_t kBackground = 0x404040;

RgbaImage filled(int width, int height, uint32_t rgb) {
  RgbaImage picture{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i] = rgb >> 16 & 0xFF;
    picture.pixels[i + 1] = rgb >> 8 & 0xFF;
    picture.pixels[i + 2] = rgb & 0xFF;
    picture.pixels[i + 3] = 0xFF;
  }
  return picture;
}

// The box must lie inside the picture, since nothing is clipped. Alpha is left alone, as near
// compares only the first three bytes.
void paint(RgbaImage& picture, const Box& box, uint32_t rgb) {
  for (int y = box.y; y < box.y + box.height; ++y) {
    for (int x = box.x; x < box.right(); ++x) {
      const size_t i = (static_cast<size_t>(y) * picture.width + x) * 4;
      picture.pixels[i] = rgb >> 16 & 0xFF;
      picture.pixels[i + 1] = rgb >> 8 & 0xFF;
      picture.pixels[i + 2] = rgb & 0xFF;
    }
  }
}

// The client's window as a compositor shows it, at (10, 8), 32 x 24.
RgbaImage desktop(const Quadrants& colours = kQuadrants) {
  RgbaImage picture = filled(64, 48, kBackground);
  // Quadrant 3 is moved right by 16 and down by 12, which puts it at (26, 20).
  for (int q = 0; q < 4; ++q) paint(picture, {10 + q % 2 * 16, 8 + q / 2 * 12, 16, 12}, colours[q]);
  return picture;
}

TEST(TestClientPictureTest, NearIsWithinTheToleranceInEveryChannel) {
  const RgbaImage picture = filled(1, 1, 0x808080);
  // Both sides of the limit are tried: 0x8C is 12 above 0x80 and matches, 0x8D is 13 above and
  // does not; 0x74 and 0x73 do the same from below.
  struct Case {
    uint32_t rgb;
    int tolerance;
    bool near;
  } cases[] = {
      {0x808080, 0, true},   {0x8C8080, 12, true}, {0x8D8080, 12, false},
      {0x80808D, 12, false}, {0x807480, 12, true}, {0x807380, 12, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(near(picture, 0, 0, c.rgb, c.tolerance), c.near) << std::hex << c.rgb;
  }
}

TEST(TestClientPictureTest, FindsTheWindowAndJudgesItsQuadrants) {
  const RgbaImage shown = desktop();
  const auto window = findWindow(shown, kQuadrants, 12);
  ASSERT_TRUE(window);
  EXPECT_EQ(*window, (Box{10, 8, 32, 24}));
  EXPECT_EQ(quadrantsOff(shown, *window, kQuadrants, 12), "");

  RgbaImage wrong = shown;
  // Repaints exactly the bottom right quadrant, which is sampled at (34, 26); 0x102030 is 16,32,48
  // in decimal.
  paint(wrong, {26, 20, 16, 12}, 0x102030);
  EXPECT_EQ(quadrantsOff(wrong, *window, kQuadrants, 12), "quadrant 3 is 16,32,48; ");
  // Quadrant 0 is sampled at (40 + 15, 30 + 10) = (55, 40), which is still background. The others
  // need x = 85 or y = 60, beyond the 64 x 48 picture.
  EXPECT_EQ(quadrantsOff(shown, Box{40, 30, 60, 40}, kQuadrants, 12),
            "quadrant 0 is 64,64,64; quadrant 1 is outside the picture; "
            "quadrant 2 is outside the picture; "
            "quadrant 3 is outside the picture; ");

  // Colours of a test's own are found just the same.
  const Quadrants other = {0x10E0E0, 0xE0E010, 0x9010D0, 0x603010};
  EXPECT_EQ(findWindow(desktop(other), other, 12), window);
  EXPECT_FALSE(findWindow(desktop(other), kQuadrants, 12));
}

TEST(TestClientPictureTest, BoundsAndAreasOfAColour) {
  RgbaImage picture = filled(64, 48, kBackground);
  paint(picture, {2, 2, 9, 9}, 0xE02010);      // 81 px
  paint(picture, {30, 20, 20, 10}, 0xE02010);  // 200 px
  paint(picture, {60, 40, 3, 3}, 0xE02010);    // 9 px
  // One box spans all three: columns 2 to 62 make 61 px, and rows 2 to 42 make 41.
  EXPECT_EQ(boundsOf(picture, 0xE02010, 2), (Box{2, 2, 61, 41}));
  EXPECT_EQ(areas(picture, 0xE02010, 2, 1),
            (std::vector<Box>{{2, 2, 9, 9}, {30, 20, 20, 10}, {60, 40, 3, 3}}));
  EXPECT_EQ(areas(picture, 0xE02010, 2, 100), (std::vector<Box>{{30, 20, 20, 10}}));
  EXPECT_EQ(doubled(Box{30, 20, 20, 10}), (Box{30, 20, 40, 20}));
  EXPECT_EQ(centreOf(picture, 0xE02010, 2), std::make_pair(32, 22));

  // Less than 9 px a side is not a window.
  RgbaImage small = filled(64, 48, kBackground);
  // One short side is enough to fail, although the other is 20 px.
  paint(small, {2, 2, 8, 20}, 0xE02010);
  EXPECT_FALSE(boundsOf(small, 0xE02010, 2));
  paint(small, {2, 2, 9, 20}, 0xE02010);
  EXPECT_EQ(boundsOf(small, 0xE02010, 2), (Box{2, 2, 9, 20}));
  EXPECT_EQ(centreOf(small, 0xE02010, 2), std::make_pair(6, 11));
  // Adding 3 changes only blue, from 0x10 to 0x13, so a tolerance of 2 misses it and 3 finds it.
  EXPECT_FALSE(centreOf(small, 0xE02010 + 3, 2));
  EXPECT_EQ(centreOf(small, 0xE02010 + 3, 3), std::make_pair(6, 11));
}

TEST(TestClientPictureTest, TheClientIsGivenItsColoursInHex) {
  // The last colour shows that leading zeros are dropped.
  const auto argv = testClientArgv({0xE02010, 0x10C040, 0x2040E0, 0x0000F0});
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_TRUE(argv[0].ends_with("tests/support/zyno-wayland-test-client")) << argv[0];
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
            (std::vector<std::string>{"e02010", "10c040", "2040e0", "f0"}));
}

}  // namespace
}  // namespace zyno::test
