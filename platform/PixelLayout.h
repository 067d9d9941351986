// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounds checks for pictures another process lays out in memory we read: a
// compositor's or a PipeWire producer's sizes, strides and offsets. Every
// value is taken as the other side sent it (wide enough that nothing wraps
// before it is checked), and the sums are done in 64 bits, so a value chosen
// to overflow a 32-bit sum is refused rather than read past. Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zyno::PixelLayout {

// The largest side of a picture we read; far above any monitor.
constexpr int64_t kMaxSide = 16384;

// The bytes from the first pixel of `height` rows of `width` 4-byte pixels,
// each row `stride` bytes after the one before, through the last pixel of the
// last row. Nothing when a side is not positive or above kMaxSide, or the
// stride is shorter than a row (rows would overlap and a reader that trusts
// the width runs past the end) or longer than kMaxSide pixels.
std::optional<size_t> extent(int64_t width, int64_t height, int64_t stride);

// Whether `length` bytes from `offset` lie inside `size` bytes.
bool within(uint64_t offset, uint64_t length, uint64_t size);

// How much of a shared buffer's file to map: its region of `maxSize` bytes
// at `mapOffset`, through the region's end. Nothing when the file's real
// size (`fileSize`) does not hold it: reading a mapping past a file's end
// faults.
std::optional<size_t> mappedLength(uint64_t mapOffset, uint64_t maxSize, uint64_t fileSize);

}  // namespace zyno::PixelLayout
