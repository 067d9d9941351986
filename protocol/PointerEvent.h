// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A pointer event from the client (`pointer` frame): 11 bytes, big-endian.
//   0 kind (u8) | 1 x (binary32) | 5 y (binary32) | 9 button (u8) | 10 clickCount (u8)
// Bytes after offset 10 are ignored. Pure functions; any thread.

#include <cstdint>
#include <optional>

#include "base/Bytes.h"

namespace zyno {

struct PointerEvent {
  enum class Kind : uint8_t {
    moveTo = 0,  // x, y: fractions of the streamed display, from its top-left corner
    moveBy = 1,  // x, y: offset from the current position, in points
    down = 2,    // button and clickCount
    up = 3,      // button and clickCount
    scroll = 4,  // x, y: horizontal and vertical amounts, in pixels
  };
  enum class Button : uint8_t { left = 0, right = 1, middle = 2 };

  static constexpr size_t kSize = 11;

  Kind kind = Kind::moveTo;
  // Any bit pattern arrives as sent, NaN and infinities included; deciding
  // what a non-finite or out-of-range value means is the injector's job.
  float x = 0;
  float y = 0;
  Button button = Button::left;
  uint8_t clickCount = 0;

  // Nothing for fewer than 11 bytes or a kind byte above 4. A button byte
  // other than 1 (right) or 2 (middle) reads as left.
  static std::optional<PointerEvent> parse(ByteView data);

  // The 11-byte payload (for clients and tests).
  Bytes encoded() const;

  // Floats compare as floats: an event holding NaN is unequal to itself.
  bool operator==(const PointerEvent&) const = default;
};

}  // namespace zyno
