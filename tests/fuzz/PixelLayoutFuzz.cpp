// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds checks for pictures another process lays out in shared memory,
// given any values a compositor or PipeWire producer could send: what they
// accept is exactly what exact (128-bit) arithmetic says fits, so no value
// can wrap a sum into a read past the end.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/PixelLayout.h"

namespace {

using Wide = __int128;

template <typename T>
T take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyno::PixelLayout;
  const auto width = take<int64_t>(data, size);
  const auto height = take<int64_t>(data, size);
  const auto stride = take<int64_t>(data, size);
  const auto offset = take<uint64_t>(data, size);
  const auto length = take<uint64_t>(data, size);
  const auto total = take<uint64_t>(data, size);

  const bool fits = width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
                    stride >= width * 4 && stride <= kMaxSide * 4;
  const auto bytes = extent(width, height, stride);
  check(bytes.has_value() == fits);
  if (bytes) check(Wide(*bytes) == Wide(stride) * (height - 1) + Wide(width) * 4);

  check(within(offset, length, total) == (Wide(offset) + length <= Wide(total)));

  const auto mapped = mappedLength(offset, length, total);
  check(mapped.has_value() == (length > 0 && Wide(offset) + length <= Wide(total)));
  if (mapped) check(Wide(*mapped) == Wide(offset) + length && *mapped <= total);
  return 0;
}
