// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The protocol's virtual key codes (`KeyEvent.keyCode`, defined in
// docs/protocol.md, 3.2 "Records") to Linux evdev key codes. The codes name
// key positions on ANSI, ISO and JIS keyboards, so the same physical key is
// pressed whatever the keyboard layout. X keycodes are evdev codes + 8.

#include <cstdint>
#include <optional>

namespace zyno::VirtualKeyCodes {

// Nothing for codes with no key here (Fn, unused codes).
std::optional<uint16_t> evdev(uint16_t virtualKeyCode);

}  // namespace zyno::VirtualKeyCodes
