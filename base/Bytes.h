// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The byte buffer of every wire path, and big-endian helpers.

#include <cassert>
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zyno {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Reads an unsigned integer of T's width at `index`, most significant byte
// first. Reading past the end is a programming error: callers check lengths.
template <std::unsigned_integral T>
constexpr T readBE(ByteView bytes, size_t index) {
  assert(index + sizeof(T) <= bytes.size());
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<T>((static_cast<uint64_t>(value) << 8) | bytes[index + i]);
  }
  return value;
}

template <std::unsigned_integral T>
void appendBE(Bytes& out, T value) {
  for (size_t i = sizeof(T); i-- > 0;) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline std::string_view textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace zyno
