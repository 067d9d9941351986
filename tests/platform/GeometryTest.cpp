// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Geometry.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace zyno {

// Checks the edges, emptiness and union of Rect, each test looping over a table of inputs with
// their expected results. The printer sits outside the unnamed namespace so that gtest finds it
// through Rect's own namespace. Failed comparisons then show coordinates.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.origin.x << "," << r.origin.y << " " << r.size.width << "x" << r.size.height
      << ")";
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryTest, ContainsIsHalfOpen) {
  // The right edge is -10 + 100 = 90 and the bottom 20 + 50 = 70, so 89.9,69.9 is inside while x =
  // 90 or y = 70 is out.
  const Rect r{{-10, 20}, {100, 50}};
  struct Case {
    Point p;
    bool inside;
  };
  const Case cases[] = {
      {{-10, 20}, true},    {{89.9, 69.9}, true}, {{90, 40}, false},   {{0, 70}, false},
      {{-10.1, 20}, false}, {{0, 19.9}, false},   {{kNaN, 30}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
  }
  EXPECT_FALSE((Rect{{0, 0}, {0, 10}}.contains({0, 5}))) << "an empty rectangle holds nothing";
}

TEST(GeometryTest, IsEmptyWithoutWidthOrHeight) {
  struct Case {
    Size size;
    bool empty;
  };
  // NaN fails every ordered comparison, so a check for width <= 0 would call a NaN size non-empty
  // and fail here.
  const Case cases[] = {{{1, 1}, false}, {{0, 1}, true},    {{1, 0}, true},    {{-5, 5}, true},
                        {{5, -5}, true}, {{kNaN, 1}, true}, {{1, kNaN}, true}, {{0.5, 0.5}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ((Rect{{3, 4}, c.size}.isEmpty()), c.empty) << c.size.width << "x" << c.size.height;
  }
}

TEST(GeometryTest, UnitedIsTheSmallestRectangleHoldingBoth) {
  struct Case {
    Rect a, b, both;
  };
  // In the third case the far corner is 30,40, which makes the size 30 + 100 by 40 + 50.
  const Case cases[] = {
      // side by side, as two monitors
      {{{0, 0}, {1920, 1080}}, {{1920, 0}, {1280, 720}}, {{0, 0}, {3200, 1080}}},
      // one inside the other
      {{{0, 0}, {100, 100}}, {{10, 10}, {5, 5}}, {{0, 0}, {100, 100}}},
      // apart, with negative origins
      {{{-100, -50}, {10, 10}}, {{20, 30}, {10, 10}}, {{-100, -50}, {130, 90}}},
      // an empty one still counts where it lies
      {{{0, 0}, {10, 10}}, {{50, 50}, {0, 0}}, {{0, 0}, {50, 50}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.united(c.b), c.both);
    EXPECT_EQ(c.b.united(c.a), c.both);
  }
}

}  // namespace
}  // namespace zyno
