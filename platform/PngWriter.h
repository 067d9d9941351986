// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PNG encoding and decoding of 8-bit RGBA pictures (cursor images, snapshots
// of the reference client, tests). Stateless; any thread.

#include <cstdint>
#include <optional>

#include "base/Bytes.h"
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

// Decodes any PNG libpng reads into RGBA; nullopt when `png` is not a valid PNG.
std::optional<RgbaImage> decode(ByteView png);

}  // namespace PngWriter
}  // namespace zyno
