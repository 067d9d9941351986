// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain geometry in the desktop's global coordinates: root-window pixels on
// X11, which has no scaling, so there "points" and "pixels" are one unit; on
// Wayland the logical units of the compositor's layout, which a scaled output
// fills with more pixels (Displays::modePixelSize tells how many).

namespace zyno {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
};

}  // namespace zyno
