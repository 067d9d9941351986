// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeCursorSource.h"

#include "base/Bytes.h"

namespace zyno::test {

// Answers png() with the shape's hash as eight big-endian bytes, so a test can tell which picture
// was encoded. A refused call is still counted, and onPng runs before pngFails is read.
std::optional<Bytes> FakeCursorSource::png(const CursorPicture& shape) {
  ++pngCalls;
  if (onPng) onPng();
  if (pngFails) return std::nullopt;
  Bytes out;
  appendBE<uint64_t>(out, shape.hash);
  return out;
}

CursorPicture FakeCursorSource::makePicture(int width, int height, Point hotSpot, uint64_t hash) {
  CursorPicture p;
  p.serial = hash;
  p.hash = hash;
  p.width = width;
  p.height = height;
  p.hotSpot = hotSpot;
  // Four bytes a pixel, all 0xFF: 2 by 3 pixels take 24 bytes.
  p.rgba.assign(size_t(width) * size_t(height) * 4, 0xFF);
  return p;
}

}  // namespace zyno::test
