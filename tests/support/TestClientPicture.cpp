// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestClientPicture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

#include "tests/support/TestSupport.h"

namespace zyno::test {

// Builds the test client's command line and finds its four-coloured window in an RGBA picture.
// near is the pixel test the searches share: boundsOf puts one box around all matching pixels,
// while areas splits them into connected regions. findWindow doubles the box of the first colour
// to get the window, and quadrantsOff samples one point in each quadrant of such a window.
std::vector<std::string> testClientArgv(const Quadrants& colours) {
  std::vector<std::string> argv{(binaryDir() / "tests/support/zyno-wayland-test-client").string()};
  for (uint32_t c : colours) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
    argv.emplace_back(hex);
  }
  return argv;
}

bool near(const RgbaImage& picture, int x, int y, uint32_t rgb, int tolerance) {
  // Four bytes a pixel, with no padding between rows. The index relies on (x, y) being inside the
  // picture, which the callers here ensure first.
  const size_t i = (static_cast<size_t>(y) * picture.width + x) * 4;
  const int want[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  for (int k = 0; k < 3; ++k) {
    if (std::abs(picture.pixels[i + k] - want[k]) > tolerance) return false;
  }
  return true;
}

std::optional<Box> boundsOf(const RgbaImage& picture, uint32_t rgb, int tolerance) {
  // The box starts inside out, so without a match right stays -1 and the size check below returns
  // nullopt.
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      if (!near(picture, x, y, rgb, tolerance)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  // The edges are inclusive: a side of 9 px has right = left + 8 and passes, one of 8 px does not.
  if (right < left + 8 || bottom < top + 8) return std::nullopt;
  return Box{left, top, right - left + 1, bottom - top + 1};
}

std::optional<std::pair<int, int>> centreOf(const RgbaImage& picture, uint32_t rgb, int tolerance) {
  const auto box = boundsOf(picture, rgb, tolerance);
  if (!box) return std::nullopt;
  // The middle pixel, rounded down where there are two.
  return std::make_pair((2 * box->x + box->width - 1) / 2, (2 * box->y + box->height - 1) / 2);
}

std::vector<Box> areas(const RgbaImage& picture, uint32_t rgb, int tolerance, int minPixels) {
  std::vector<char> seen(static_cast<size_t>(picture.width) * picture.height, 0);
  std::vector<Box> found;
  for (int y0 = 0; y0 < picture.height; ++y0) {
    for (int x0 = 0; x0 < picture.width; ++x0) {
      const size_t start = static_cast<size_t>(y0) * picture.width + x0;
      // A matching pixel not yet seen is the first of a new area in row order; the loop below then
      // collects the rest of it.
      if (seen[start] || !near(picture, x0, y0, rgb, tolerance)) continue;
      int left = x0, top = y0, right = x0, bottom = y0, count = 0;
      std::deque<std::pair<int, int>> todo{{x0, y0}};
      seen[start] = 1;
      while (!todo.empty()) {
        auto [x, y] = todo.front();
        todo.pop_front();
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        // Only the four side neighbours are followed, so areas that touch just at a corner stay
        // separate.
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= picture.width || ny >= picture.height) continue;
          const size_t i = static_cast<size_t>(ny) * picture.width + nx;
          if (seen[i] || !near(picture, nx, ny, rgb, tolerance)) continue;
          // Marked when queued rather than when taken out, so a pixel reached from two neighbours
          // is counted once.
          seen[i] = 1;
          todo.push_back({nx, ny});
        }
      }
      if (count >= minPixels) found.push_back({left, top, right - left + 1, bottom - top + 1});
    }
  }
  return found;
}

Box doubled(const Box& quadrant) {
  // The corner stays where it is, because the first quadrant is the top left one and shares it
  // with the window.
  return Box{quadrant.x, quadrant.y, 2 * quadrant.width, 2 * quadrant.height};
}

std::optional<Box> findWindow(const RgbaImage& picture, const Quadrants& colours, int tolerance) {
  const auto first = boundsOf(picture, colours[0], tolerance);
  if (!first) return std::nullopt;
  return doubled(*first);
}

std::string quadrantsOff(const RgbaImage& picture, const Box& window, const Quadrants& colours,
                         int tolerance) {
  std::string off;
  for (int q = 0; q < 4; ++q) {
    // q % 2 picks the column and q / 2 the row, sampled at one and three quarters of the window.
    // With x = 10 and width = 32 the columns are 10 + 8 = 18 and 10 + 24 = 34.
    const int x = window.x + (q % 2 ? 3 : 1) * window.width / 4;
    const int y = window.y + (q / 2 ? 3 : 1) * window.height / 4;
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
      off += "quadrant " + std::to_string(q) + " is outside the picture; ";
    } else if (!near(picture, x, y, colours[q], tolerance)) {
      const size_t i = (static_cast<size_t>(y) * picture.width + x) * 4;
      char text[80];
      std::snprintf(text, sizeof text, "quadrant %d is %d,%d,%d; ", q, picture.pixels[i],
                    picture.pixels[i + 1], picture.pixels[i + 2]);
      off += text;
    }
  }
  return off;
}

}  // namespace zyno::test
