#pragma once
// The client's virtual key codes (those of its platform's keyboards: ANSI,
// ISO and JIS) to Linux evdev key codes, so the same physical key is pressed
// whatever the keyboard layout. X keycodes are evdev codes + 8.

#include <cstdint>
#include <optional>

namespace zyno::VirtualKeyCodes {

// Nothing for codes with no key here (Fn, unused codes).
std::optional<uint16_t> evdev(uint16_t virtualKeyCode);

}  // namespace zyno::VirtualKeyCodes
