// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the test Wayland client (zyno-wayland-test-client) in a picture of
// the desktop and judging it: the client paints its window in four flat
// quadrants of colours it is given, so a compositor that places the window
// where it likes still leaves it easy to find and check.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/RgbaImage.h"

namespace zyno::test {

// Top left, top right, bottom left, bottom right, as 0xRRGGBB.
using Quadrants = std::array<uint32_t, 4>;
// Colours far apart in every channel, so 4:2:0 and H.264 cannot turn one
// into another.
inline constexpr Quadrants kQuadrants = {0xE02010, 0x10C040, 0x2040E0, 0xF0F0F0};

// The client's command line: the program and its colours.
std::vector<std::string> testClientArgv(const Quadrants& colours = kQuadrants);

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int middleX() const { return x + width / 2; }
  int middleY() const { return y + height / 2; }
  bool operator==(const Box&) const = default;
};

// Whether each of R, G and B at (x, y) is within `tolerance` levels of `rgb`.
bool near(const RgbaImage& picture, int x, int y, uint32_t rgb, int tolerance);

// The box around every pixel near `rgb`, wherever it is, if it is more than
// 8 px a side.
std::optional<Box> boundsOf(const RgbaImage& picture, uint32_t rgb, int tolerance);

// The middle of boundsOf(picture, rgb, tolerance), if there is such a box.
std::optional<std::pair<int, int>> centreOf(const RgbaImage& picture, uint32_t rgb, int tolerance);

// The boxes of the connected areas near `rgb` of at least `minPixels`, in the
// order their first pixels come, row by row.
std::vector<Box> areas(const RgbaImage& picture, uint32_t rgb, int tolerance, int minPixels);

// The window of a box of its first quadrant.
Box doubled(const Box& quadrant);

// The client's window: the box of every pixel of its first colour, doubled.
std::optional<Box> findWindow(const RgbaImage& picture, const Quadrants& colours, int tolerance);

// "" when the middle of each of `window`'s quadrants has its colour, else
// what is off.
std::string quadrantsOff(const RgbaImage& picture, const Box& window, const Quadrants& colours,
                         int tolerance);

}  // namespace zyno::test
