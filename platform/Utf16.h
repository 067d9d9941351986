// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-16 text, as the event posters receive it, read as code points.

#include <string_view>

namespace zyno::utf16 {

// Calls `fn` with each code point of `units` in order; a lone surrogate is
// no character and is skipped.
template <class Fn>
void forEachCodePoint(std::u16string_view units, Fn fn) {
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    fn(c);
  }
}

}  // namespace zyno::utf16
