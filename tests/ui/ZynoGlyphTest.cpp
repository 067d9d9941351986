// SPDX-License-Identifier: GPL-3.0-or-later
// The glyph's two forms at the welcome window's 56 pixels, told apart at
// points where they differ and alike where they agree; and the tray's white
// form with its dark edge.

#include "ui/style/ZynoGlyph.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zyno {
namespace {

struct Probe {
  const char* where;
  double x;  // fractions of the side
  double y;
  bool inSolid;
  bool inOutline;
};

// Lines are 1 to 1.5 pixels wide at this size, so a point counts as painted
// when a pixel next to it is mostly covered.
bool painted(const QImage& image, double fx, double fy) {
  int cx = static_cast<int>(fx * image.width());
  int cy = static_cast<int>(fy * image.height());
  int most = 0;
  for (int y = cy - 1; y <= cy + 1; ++y) {
    for (int x = cx - 1; x <= cx + 1; ++x) most = std::max(most, qAlpha(image.pixel(x, y)));
  }
  return most > 128;
}

TEST(ZynoGlyph, SolidAndOutlineFormsDifferWhereTheBodyIsFilledOrTheSparsAreDrawn) {
  QImage solid = ZynoGlyph::image(true, 56, Qt::black);
  QImage outline = ZynoGlyph::image(false, 56, Qt::black);
  ASSERT_EQ(solid.size(), QSize(56, 56));
  const Probe probes[] = {
      // Inside the body, away from the spars: only the solid form covers it.
      {"body, upper right", 0.70, 0.28, true, false},
      {"body, lower left", 0.50, 0.56, true, false},
      // On a spar, inside the body: the fill covers it, and so does the spar.
      {"vertical spar", 0.55, 0.20, true, true},
      {"cross spar", 0.40, 0.35, true, true},
      // The corners of the body's outline and the tail: both forms.
      {"right corner", 0.91, 0.40, true, true},
      {"tail middle", 0.344, 0.8425, true, true},
      // Outside the glyph: neither.
      {"top left", 0.10, 0.10, false, false},
      {"bottom right", 0.90, 0.90, false, false},
  };
  for (const Probe& p : probes) {
    EXPECT_EQ(painted(solid, p.x, p.y), p.inSolid) << p.where;
    EXPECT_EQ(painted(outline, p.x, p.y), p.inOutline) << p.where;
  }
}

TEST(ZynoGlyph, TrayFormIsWhiteWithADarkEdgeAtEverySize) {
  for (int size : {16, 22, 32, 48}) {
    for (bool filled : {true, false}) {
      QImage icon = ZynoGlyph::trayImage(filled, size);
      ASSERT_EQ(icon.size(), QSize(size, size));
      int white = 0;
      int dark = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          QColor c = QColor::fromRgba(icon.pixel(x, y));
          if (c.alpha() < 200) continue;
          if (c.lightness() > 230) ++white;
          if (c.lightness() < 60) ++dark;
        }
      }
      EXPECT_GT(white, 0) << size << (filled ? " solid" : " outline");
      EXPECT_GT(dark, 0) << size << (filled ? " solid" : " outline");
    }
    // The solid form covers more white than the outline.
    auto whiteCount = [&](bool filled) {
      QImage icon = ZynoGlyph::trayImage(filled, size);
      int n = 0;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) n += QColor::fromRgba(icon.pixel(x, y)).lightness() > 230;
      }
      return n;
    };
    EXPECT_GT(whiteCount(true), whiteCount(false)) << size;
  }
}

}  // namespace
}  // namespace zyno
