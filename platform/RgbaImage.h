// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An 8-bit RGBA picture in memory: bytes R, G, B, A per pixel, straight (not
// premultiplied) alpha, rows packed.

#include "base/Bytes.h"

namespace zyno {

struct RgbaImage {
  int width = 0;
  int height = 0;
  Bytes pixels;  // width * height * 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

}  // namespace zyno
