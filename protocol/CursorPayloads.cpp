// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CursorPayloads.h"

#include <bit>

namespace zyno {

namespace {

// Converts the two cursor payloads to bytes and back. Floats pass through one pair of helpers that
// reinterpret the bits instead of converting the number, so nothing is rounded. Each parse checks
// the size before it reads an offset, and the order of the appends must match the offsets read
// there.
void appendFloat(Bytes& out, float value) { appendBE(out, std::bit_cast<uint32_t>(value)); }

float floatAt(ByteView data, size_t index) {
  return std::bit_cast<float>(readBE<uint32_t>(data, index));
}

}  // namespace

Bytes CursorPosition::encoded() const {
  Bytes out;
  out.reserve(kSize);
  appendFloat(out, x);
  appendFloat(out, y);
  out.push_back(visible ? 1 : 0);
  return out;
}

std::optional<CursorPosition> CursorPosition::parse(ByteView data) {
  if (data.size() != kSize) return std::nullopt;
  return CursorPosition{floatAt(data, 0), floatAt(data, 4), data[8] != 0};
}

Bytes CursorImage::encoded() const {
  Bytes out;
  out.reserve(png.size() + kHeaderSize);
  appendFloat(out, hotX);
  appendFloat(out, hotY);
  appendFloat(out, width);
  appendFloat(out, height);
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

std::optional<CursorImage> CursorImage::parse(ByteView data) {
  if (data.size() < kHeaderSize) return std::nullopt;
  // Exactly 16 bytes is accepted and gives an empty png; the image bytes are copied without being
  // inspected.
  return CursorImage{floatAt(data, 0), floatAt(data, 4), floatAt(data, 8), floatAt(data, 12),
                     Bytes(data.begin() + kHeaderSize, data.end())};
}

}  // namespace zyno
