// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/Characters.h"

#include <cstdint>

namespace zyno::Characters {
namespace {

// Turns UTF-8 into code points, groups them into the units that typing works on, and encodes such
// units again as UTF-8 or UTF-16. The grouping takes one code point unconditionally, then adds the
// following ones for as long as each continues the group, and leaves the first refused one to be
// decoded again by the next call. Splitting a whole text is that step in a loop. Nothing is kept
// between calls: the caller's byte position carries all the progress.
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kZeroWidthJoiner = 0x200D;

// Decodes one code point at `i` and moves past it; overlong forms,
// surrogates and values past U+10FFFF read as one replacement character.
char32_t decode(std::string_view s, size_t& i) {
  // Read as unsigned: where char is signed, a byte such as 0xE2 would be negative and pass the
  // ASCII test below.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  int length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07;
  } else {
    // A stray continuation byte, or a lead of 0xF8 and above, uses up one byte, so a loop over
    // decode still advances.
    ++i;
    return kReplacement;
  }
  size_t k = 1;
  for (; k < static_cast<size_t>(length); ++k) {
    // Stops before the first byte that is no continuation and leaves it unread: E2 82 41 gives one
    // U+FFFD for two bytes, then "A".
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) break;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += k;
  if (k != static_cast<size_t>(length)) return kReplacement;
  // Indexed by length: the smallest code point that needs so many bytes. C0 80 decodes to 0, below
  // 0x80, so both bytes become one U+FFFD.
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// Code points that extend the character before them.
bool extends(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) ||  // combining diacritical marks
         (c >= 0x0483 && c <= 0x0489) ||  // Cyrillic combining marks
         (c >= 0x0591 && c <= 0x05BD) ||  // Hebrew points
         (c >= 0x064B && c <= 0x065F) ||  // Arabic marks
         (c >= 0x0900 && c <= 0x0903) || (c >= 0x093A && c <= 0x094F) ||  // Devanagari signs
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) ||  // combining marks for symbols (keycaps)
         (c >= 0xFE00 && c <= 0xFE0F) ||  // variation selectors
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||  // emoji skin tones
         (c >= 0xE0020 && c <= 0xE007F) ||                                  // emoji tag sequences
         (c >= 0xE0100 && c <= 0xE01EF) || c == kZeroWidthJoiner;
}

bool regionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Whether `c` continues the character `last`.
bool continues(const std::u32string& last, char32_t c) {
  const bool crlf = last == U"\r" && c == U'\n';
  // back() needs a non-empty `last`; next() ensures it by pushing the first code point before
  // asking.
  const bool joined = last.back() == kZeroWidthJoiner && c != U'\r' && c != U'\n';
  // The size test ends a flag at two indicators, so four in a row make two flags.
  const bool flag = last.size() == 1 && regionalIndicator(last[0]) && regionalIndicator(c);
  const bool mark = extends(c) && last != U"\n" && last != U"\r" && last != U"\t";
  return crlf || joined || flag || mark;
}

}  // namespace

std::u32string next(std::string_view utf8, size_t& at) {
  std::u32string character;
  if (at >= utf8.size()) return character;
  character.push_back(decode(utf8, at));
  while (at < utf8.size()) {
    // Decodes on a trial position; `at` moves only once the code point is accepted.
    size_t after = at;
    const char32_t c = decode(utf8, after);
    if (!continues(character, c)) break;
    character.push_back(c);
    at = after;
  }
  return character;
}

std::vector<std::u32string> split(std::string_view utf8) {
  std::vector<std::u32string> out;
  size_t at = 0;
  while (at < utf8.size()) out.push_back(next(utf8, at));
  return out;
}

std::string utf8(std::u32string_view character) {
  std::string out;
  for (char32_t c : character) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string utf16(std::u32string_view character) {
  std::u16string out;
  for (char32_t c : character) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // A surrogate pair carries the 20 bits left after this subtraction: U+1F600 leaves 0xF600,
      // giving D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

}  // namespace zyno::Characters
