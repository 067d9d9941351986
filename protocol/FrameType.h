// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one-byte type at the head of every frame.

#include <cstdint>
#include <optional>

namespace zyno {

enum class FrameType : uint8_t {
  control = 1,
  videoConfig = 2,
  videoFrame = 3,
  pointer = 4,
  videoAck = 5,
  cursor = 6,
  cursorImage = 7,
  videoConfigHEVC = 8,
};

// Nothing for 0 and 9 to 255.
constexpr std::optional<FrameType> frameType(uint8_t raw) {
  if (raw >= 1 && raw <= 8) return static_cast<FrameType>(raw);
  return std::nullopt;
}

}  // namespace zyno
