// SPDX-License-Identifier: GPL-3.0-or-later
// Cleaning arbitrary bytes never crashes and always gives a name fit to
// show: valid UTF-8, at most 64 code points, none of the removed characters,
// unchanged by cleaning again. A name that is already clean stays as it is.

#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/DeviceName.h"

namespace {

// The code points of valid UTF-8, or nothing for anything else.
bool decodeStrict(std::string_view text, std::u32string& out) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF8 ? 0
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    if (length == 0 || at + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(text[at + i]);
      if ((byte & 0xC0) != 0x80) return false;
      c = (c << 6) | (byte & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out.push_back(c);
    at += length;
  }
  return true;
}

bool shown(char32_t c) {
  return !(c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = zyno::DeviceName::clean(raw);

  std::u32string codePoints;
  if (!decodeStrict(cleaned, codePoints)) std::abort();
  if (codePoints.size() > zyno::DeviceName::maxLength) std::abort();
  for (const char32_t c : codePoints) {
    if (!shown(c)) std::abort();
  }
  if (zyno::DeviceName::clean(cleaned) != cleaned) std::abort();

  std::u32string input;
  if (decodeStrict(raw, input) && input.size() <= zyno::DeviceName::maxLength) {
    bool allShown = true;
    for (const char32_t c : input) allShown = allShown && shown(c);
    if (allShown && cleaned != raw) std::abort();
  }
  return 0;
}
