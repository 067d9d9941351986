// SPDX-License-Identifier: GPL-3.0-or-later
// Where the popup panel lands for trays on each edge of a screen, with and
// without the icon's geometry, and that it never leaves the available area.

#include "ui/panel/PanelPlacement.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

struct Case {
  const char* name;
  std::optional<QRect> icon;
  QPoint pointer;
  QPoint expected;
};

TEST(PanelPlacement, SitsNextToTheIconOrPointerAndStaysOnScreen) {
  // A 1920x1080 screen with a 28-pixel panel at the top: the available area
  // starts below it.
  const QRect available(0, 28, 1920, 1052);
  const QSize panel(340, 600);
  const Case cases[] = {
      {"icon at the top right", QRect(1800, 2, 24, 24), {}, {1920 - 340, 28 + 4 - 2}},
      {"icon at the top middle", QRect(900, 2, 24, 24), {}, {911 - 170, 30}},
      {"icon at the bottom left", QRect(10, 1056, 24, 24), {}, {0, 1056 - 4 - 600}},
      {"icon at the bottom middle", QRect(1000, 1056, 24, 24), {}, {1011 - 170, 452}},
      {"no geometry: the pointer", std::nullopt, {1500, 40}, {1500 - 170, 45}},
      {"no geometry, pointer low", std::nullopt, {300, 1000}, {300 - 170, 1000 - 4 - 600}},
      {"pointer in a corner", std::nullopt, {1919, 1079}, {1920 - 340, 1079 - 4 - 600}},
  };
  for (const Case& c : cases) {
    QPoint at = PanelPlacement::topLeft(c.icon, c.pointer, available, panel);
    EXPECT_EQ(at, c.expected) << c.name;
    EXPECT_TRUE(available.contains(QRect(at, panel))) << c.name;
  }
}

TEST(PanelPlacement, APanelBelowTheIconStartsUnderIt) {
  QRect icon(600, 0, 22, 22);
  QPoint at = PanelPlacement::topLeft(icon, {}, QRect(0, 0, 1280, 800), QSize(340, 500));
  EXPECT_EQ(at.y(), icon.bottom() + 1 + PanelPlacement::kGap);
  EXPECT_EQ(at.x() + 170, icon.center().x());
}

}  // namespace
}  // namespace zyno
