// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing arbitrary bytes never crashes, yields an event exactly when there
// are 11 bytes with a kind of 0 to 4, and keeps every float bit pattern.

#include <cstdlib>
#include <cstring>

#include "protocol/PointerEvent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zyno::ByteView bytes(data, size);
  const std::optional<zyno::PointerEvent> event = zyno::PointerEvent::parse(bytes);
  const bool shouldParse = size >= zyno::PointerEvent::kSize && data[0] <= 4;
  if (event.has_value() != shouldParse) std::abort();
  if (!event) return 0;

  zyno::Bytes expected(data, data + zyno::PointerEvent::kSize);
  if (expected[9] != 1 && expected[9] != 2) expected[9] = 0;
  const zyno::Bytes encoded = event->encoded();
  if (encoded != expected) std::abort();

  // Parse again and compare bit patterns: NaN never equals itself.
  const std::optional<zyno::PointerEvent> again = zyno::PointerEvent::parse(encoded);
  if (!again || std::memcmp(&again->x, &event->x, sizeof(float)) != 0 ||
      std::memcmp(&again->y, &event->y, sizeof(float)) != 0 || again->kind != event->kind ||
      again->button != event->button || again->clickCount != event->clickCount) {
    std::abort();
  }
  return 0;
}
