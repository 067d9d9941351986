// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PointerEvent.h"

#include <bit>

namespace zyno {

// Reads and writes the fixed layout of a pointer event. The length and the kind are checked before
// anything is stored, so the cast to Kind gives a declared value, and the coordinates are copied
// bit for bit. The offsets here must stay in step with the append order in encoded().
std::optional<PointerEvent> PointerEvent::parse(ByteView data) {
  if (data.size() < kSize) return std::nullopt;
  if (data[0] > static_cast<uint8_t>(Kind::scroll)) return std::nullopt;
  PointerEvent event;
  event.kind = static_cast<Kind>(data[0]);
  event.x = std::bit_cast<float>(readBE<uint32_t>(data, 1));
  event.y = std::bit_cast<float>(readBE<uint32_t>(data, 5));
  switch (data[9]) {
    case 1: event.button = Button::right; break;
    case 2: event.button = Button::middle; break;
    default: event.button = Button::left; break;
  }
  event.clickCount = data[10];
  return event;
}

Bytes PointerEvent::encoded() const {
  Bytes out;
  out.reserve(kSize);
  out.push_back(static_cast<uint8_t>(kind));
  appendBE(out, std::bit_cast<uint32_t>(x));
  appendBE(out, std::bit_cast<uint32_t>(y));
  out.push_back(static_cast<uint8_t>(button));
  out.push_back(clickCount);
  return out;
}

}  // namespace zyno
