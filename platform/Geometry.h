// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain geometry in the desktop's global coordinates: root-window pixels on
// X11, which has no scaling, so there "points" and "pixels" are one unit; on
// Wayland the logical units of the compositor's layout, which a scaled output
// fills with more pixels (Displays::modePixelSize tells how many).

#include <algorithm>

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

  // Half open, as pixels are: the right and bottom edges lie outside.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  // No width or no height (or not a number).
  bool isEmpty() const { return !(size.width > 0) || !(size.height > 0); }
  // The smallest rectangle that holds both, empty ones included as they lie.
  Rect united(const Rect& other) const {
    const double x0 = std::min(minX(), other.minX()), y0 = std::min(minY(), other.minY());
    const double x1 = std::max(maxX(), other.maxX()), y1 = std::max(maxY(), other.maxY());
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
  }
};

}  // namespace zyno
