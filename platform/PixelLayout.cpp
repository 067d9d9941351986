// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/PixelLayout.h"

namespace zyno::PixelLayout {

std::optional<size_t> extent(int64_t width, int64_t height, int64_t stride) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  if (stride < width * 4 || stride > kMaxSide * 4) return std::nullopt;
  // The last row counts without its padding: 2x3 pixels at stride 12 give 12 * 2 + 8 = 32.
  return static_cast<size_t>(stride * (height - 1) + width * 4);
}

bool within(uint64_t offset, uint64_t length, uint64_t size) {
  // Subtracting after the first test cannot wrap, as offset + length could.
  return offset <= size && length <= size - offset;
}

std::optional<size_t> mappedLength(uint64_t mapOffset, uint64_t maxSize, uint64_t fileSize) {
  if (maxSize == 0 || !within(mapOffset, maxSize, fileSize)) return std::nullopt;
  // At most fileSize after within(), so the sum cannot wrap.
  return static_cast<size_t>(mapOffset + maxSize);
}

}  // namespace zyno::PixelLayout
