// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The keys of a US (ANSI) keyboard by the client's virtual key codes: how to
// type a character with one key press. Immutable tables built on first use,
// shared by everyone; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zyno::KeyLayout {

// Virtual key codes of keys the host presses itself.
inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tabKey = 48;
inline constexpr uint16_t escapeKey = 53;

struct UsKey {
  uint16_t keyCode = 0;
  bool shift = false;
  bool operator==(const UsKey&) const = default;
};

// Character to key code: letters, digits, space and US punctuation (48 keys).
const std::map<char32_t, uint16_t>& usLayout();
// Shifted character to the unshifted character on the same key (21 pairs).
const std::map<char32_t, char32_t>& shifted();

// How to produce `character` (the code points of one character) with one key
// press on a US keyboard; nothing for anything else (accents, other scripts,
// emoji, line breaks, tabs).
std::optional<UsKey> usKey(std::u32string_view character);

}  // namespace zyno::KeyLayout
