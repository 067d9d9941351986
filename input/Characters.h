// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Splits text into the characters a user sees (extended grapheme clusters),
// close enough for typing: a carriage return with its line feed, a base with
// its combining marks, variation selectors and emoji modifiers, emoji joined
// by zero-width joiners, and flags made of two regional indicators each stay
// one character. Malformed UTF-8 reads as U+FFFD. Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace zyno::Characters {

// The characters of `utf8`, each as its code points, in order.
std::vector<std::u32string> split(std::string_view utf8);

// The character that starts at byte `at` of `utf8`, as its code points, and
// moves `at` past it; empty at the end. Reads only as far as that character
// reaches, so a long text can be taken one character at a time.
std::u32string next(std::string_view utf8, size_t& at);

// The UTF-8 bytes of one character.
std::string utf8(std::u32string_view character);

// The UTF-16 code units of one character.
std::u16string utf16(std::u32string_view character);

}  // namespace zyno::Characters
