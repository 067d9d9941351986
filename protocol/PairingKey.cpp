// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PairingKey.h"

#include <array>
#include <optional>

#include "platform/Crypto.h"

namespace zyno::PairingKey {

namespace {

constexpr uint64_t kAlphabetSize = alphabet.size();
// 2^64 mod 31: draws whose low product word falls below it would make the
// first indices slightly likelier, so they are redrawn.
constexpr uint64_t kRejectBelow = (0 - kAlphabetSize) % kAlphabetSize;
static_assert(kRejectBelow == 16);

size_t uniformIndex(const RandomSource& random) {
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(random()) * kAlphabetSize;
    if (static_cast<uint64_t>(product) >= kRejectBelow) {
      return static_cast<size_t>(product >> 64);
    }
  }
}

// Reads one code point; nullopt (and one byte consumed) for a byte that does
// not start a valid, shortest-form UTF-8 sequence.
std::optional<char32_t> nextCodePoint(std::string_view text, size_t& at) {
  const auto lead = static_cast<uint8_t>(text[at++]);
  if (lead < 0x80) return lead;
  size_t extra;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < extra) return std::nullopt;
  for (size_t i = 0; i < extra; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  at += extra;
  return cp;
}

// Code points that join the character before them into one accented
// character (combining marks, joiners, variation selectors, skin tones).
bool extendsPrevious(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr std::array<Range, 11> kRanges{{
      {0x0300, 0x036F},
      {0x0483, 0x0489},
      {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF},
      {0x200C, 0x200D},
      {0x20D0, 0x20FF},
      {0xFE00, 0xFE0F},
      {0xFE20, 0xFE2F},
      {0x1F3FB, 0x1F3FF},
      {0xE0020, 0xE007F},
      {0xE0100, 0xE01EF},
  }};
  for (const Range& range : kRanges) {
    if (cp >= range.first && cp <= range.last) return true;
  }
  return false;
}

// The ASCII letters and digits of the full upper-case mapping of one code
// point, as separate characters. Besides ASCII itself only these code points
// map to anything ASCII. ǰ, ẖ, ẗ, ẘ and ẙ are absent on purpose: they map to
// an ASCII letter plus a combining mark, one accented character, dropped.
std::string_view asciiUpperOf(char32_t cp, char& scratch) {
  if (cp < 0x80) {
    const auto c = static_cast<char>(cp);
    if (c >= 'a' && c <= 'z') {
      scratch = static_cast<char>(c - 'a' + 'A');
      return {&scratch, 1};
    }
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      scratch = c;
      return {&scratch, 1};
    }
    return {};
  }
  switch (cp) {
    case 0x00DF: return "SS";  // ß
    case 0x0131: return "I";   // dotless i
    case 0x0149: return "N";   // ŉ: apostrophe, N
    case 0x017F: return "S";   // long s
    case 0x1E9A: return "A";   // ẚ: A, half ring
    case 0xFB00: return "FF";  // ligatures
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

}  // namespace

uint64_t secureRandom64() {
  const Bytes bytes = crypto::randomBytes(sizeof(uint64_t));
  return readBE<uint64_t>(bytes, 0);
}

std::string generate(const RandomSource& random) {
  std::string key;
  key.reserve(kLength);
  for (size_t i = 0; i < kLength; ++i) {
    key.push_back(alphabet[uniformIndex(random)]);
  }
  return format(key);
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Whether the last kept character came from the code point just before,
  // so that a combining mark now makes it part of an accented character.
  bool lastKeptIsPrevious = false;
  size_t at = 0;
  while (at < text.size()) {
    const std::optional<char32_t> cp = nextCodePoint(text, at);
    if (!cp) {
      lastKeptIsPrevious = false;
      continue;
    }
    if (extendsPrevious(*cp)) {
      if (lastKeptIsPrevious) out.pop_back();
      lastKeptIsPrevious = false;
      continue;
    }
    char scratch = 0;
    const std::string_view upper = asciiUpperOf(*cp, scratch);
    out.append(upper);
    // ẚ ends in its half ring, which would take a following mark, not the A.
    lastKeptIsPrevious = !upper.empty() && *cp != 0x1E9A;
  }
  return out;
}

std::string format(std::string_view text) {
  const std::string normalized = normalize(text);
  std::string out;
  out.reserve(normalized.size() + normalized.size() / 4);
  for (size_t i = 0; i < normalized.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back('-');
    out.push_back(normalized[i]);
  }
  return out;
}

}  // namespace zyno::PairingKey
