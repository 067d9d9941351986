// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the end-to-end benchmark's marker painters (X11 and Wayland) share:
// their options, the clock their flip lines are stamped with, and the
// full-motion pattern, so both desktops are measured on the same content.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zyno::bench {

inline int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct MarkerOptions {
  std::string content = "desktop";  // still, desktop or motion
  bool marker = true;
  double seconds = 0;       // 0: until killed
  double flipEvery = 0.25;  // seconds between marker flips
  int markerSize = 64;
  // Colours the marker cycles through: 2 (black, white) tells a flip from the
  // one before it; 8 (the corners of the RGB cube) names a flip for 8 flip
  // intervals, so a picture that comes seconds late on a slow link is still
  // matched to the flip it shows.
  int colours = 2;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The marker's colour after flip `n` (the first flip is 1).
inline Rgb markerColour(int64_t n, int colours) {
  if (colours == 2) return n % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  const auto corner = static_cast<int>(n % 8);
  return Rgb{corner & 4 ? 255 : 0, corner & 2 ? 255 : 0, corner & 1 ? 255 : 0};
}

// Exits with status 2 and a usage line naming `program` on a bad argument.
inline MarkerOptions parseMarkerOptions(int argc, char** argv, const char* program) {
  MarkerOptions o;
  auto usage = [program] {
    std::fprintf(stderr,
                 "usage: %s [--content still|desktop|motion] [--no-marker] [--seconds S] "
                 "[--flip-every S] [--colours 2|8]\n",
                 program);
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--content") {
      o.content = next();
    } else if (a == "--no-marker") {
      o.marker = false;
    } else if (a == "--seconds") {
      o.seconds = std::atof(next().c_str());
    } else if (a == "--flip-every") {
      o.flipEvery = std::atof(next().c_str());
    } else if (a == "--colours") {
      o.colours = std::atoi(next().c_str());
    } else {
      usage();
    }
  }
  if (o.content != "still" && o.content != "desktop" && o.content != "motion") usage();
  if (o.colours != 2 && o.colours != 8) usage();
  return o;
}

// The full-motion pattern: `width` x `height` pixels of 0xAARRGGBB (alpha
// opaque), shown at a new horizontal offset every frame, so it is 256 pixels
// wider than the screen it moves across.
inline std::vector<uint32_t> motionPattern(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const uint32_t noise = (seed >> 16) & 0x3F;
      const auto v = static_cast<uint32_t>((x * 255 / width + noise) & 0xFF);
      pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | (v << 16) | (((y * 255 / height) & 0xFF) << 8) | ((v ^ y) & 0xFF);
    }
  }
  return pixels;
}

}  // namespace zyno::bench
