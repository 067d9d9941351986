// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/DeviceName.h"

#include <algorithm>
#include <cstdint>

namespace zyno::DeviceName {

namespace {

constexpr char32_t replacement = 0xFFFD;

struct Decoded {
  char32_t codePoint;
  size_t length;  // bytes consumed
};

// One code point at `at`, or U+FFFD for the maximal subpart of an ill-formed
// sequence there (the lead byte and the continuation bytes that were still
// possible), as Unicode recommends. Well-formed means no overlong forms, no
// surrogates, nothing above U+10FFFF.
Decoded decodeAt(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) return {lead, 1};
  size_t continuation = 0;
  char32_t codePoint = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {replacement, 1};
  }
  for (size_t i = 1; i <= continuation; ++i) {
    if (at + i >= text.size()) return {replacement, i};
    const auto byte = static_cast<uint8_t>(text[at + i]);
    if (byte < low || byte > high) return {replacement, i};
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, continuation + 1};
}

bool removed(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;       // C0, DEL, C1
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;  // marks
  if (c >= 0x202A && c <= 0x202E) return true;                 // embeddings and overrides
  if (c >= 0x2066 && c <= 0x2069) return true;                 // isolates
  return c == 0x2028 || c == 0x2029;                           // line and paragraph separators
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string clean(std::string_view raw) {
  std::string out;
  out.reserve(std::min(raw.size(), maxLength * 4));
  size_t kept = 0;
  for (size_t at = 0; at < raw.size() && kept < maxLength;) {
    const Decoded decoded = decodeAt(raw, at);
    at += decoded.length;
    if (removed(decoded.codePoint)) continue;
    appendUtf8(out, decoded.codePoint);
    ++kept;
  }
  return out;
}

}  // namespace zyno::DeviceName
