// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PNG encoding and decoding of 8-bit RGBA pictures (cursor images, snapshots
// of the reference client, tests). Stateless; any thread.

#include <cstdint>
#include <optional>

#include "base/Bytes.h"
#include "base/Error.h"
#include "platform/RgbaImage.h"

namespace zyno {
namespace PngWriter {

// Encodes `height` rows of `width` RGBA pixels starting at `rgba`, rows
// `stride` bytes apart. Throws zyno::Error (domain "png") on bad arguments or
// a libpng failure.
Bytes encodeRGBA(const uint8_t* rgba, int width, int height, int stride);
inline Bytes encode(const RgbaImage& image) {
  return encodeRGBA(image.pixels.data(), image.width, image.height, image.width * 4);
}

// A picture of packed rows (`width * height * 4` bytes, as cursor pictures
// are); nullopt where the size does not match or libpng fails.
inline std::optional<Bytes> encodePacked(ByteView rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) {
    return std::nullopt;
  }
  try {
    return encodeRGBA(rgba.data(), width, height, width * 4);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Decodes any PNG libpng reads into RGBA; nullopt when `png` is not a valid PNG.
std::optional<RgbaImage> decode(ByteView png);

}  // namespace PngWriter
}  // namespace zyno
