// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PairingLink.h"

#include <charconv>

#include "protocol/PairingKey.h"

namespace zyno {

namespace {

// The RFC 3986 query set less "&" and "=", which separate items.
bool staysInQueryValue(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // One line per RFC 3986 set; clang-format would give each case a line.
  // clang-format off
  switch (c) {
    case '-': case '.': case '_': case '~':                      // unreserved
    case '!': case '$': case '\'': case '(': case ')': case '*':  // sub-delims
    case '+': case ',': case ';':
    case ':': case '@': case '/': case '?':
      return true;
    default:
      return false;
  }
  // clang-format on
}

// Accepts both letter cases, although percentEncodeQueryValue writes only upper case; -1 marks a
// character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape takes three characters counting the "%", so "%4" at the end stops here, before the
    // reads below could run past the text.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

// Undoes the comma join in url(). Empty text gives no addresses, while "a," gives "a" and an empty
// string.
std::vector<std::string> splitAddresses(const std::string& joined) {
  std::vector<std::string> addresses;
  if (joined.empty()) return addresses;
  size_t start = 0;
  for (;;) {
    const size_t comma = joined.find(',', start);
    // Without a further comma the count is npos - start, which substr cuts down to the rest of the
    // text.
    addresses.push_back(joined.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return addresses;
}

}  // namespace

std::string percentEncodeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index before
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (staysInQueryValue(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High four bits first: "&" is 0x26 and becomes %26.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string PairingLink::url() const {
  std::string joined;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += addresses[i];
  }
  std::string link = "zyno://pair?id=";
  link += percentEncodeQueryValue(hostID);
  link += "&name=";
  link += percentEncodeQueryValue(name);
  link += "&key=";
  // Normalising first drops the dashes of the display form, so grouped and plain spellings of a
  // key give the same link.
  link += percentEncodeQueryValue(PairingKey::normalize(key));
  link += "&addrs=";
  link += percentEncodeQueryValue(joined);
  link += "&port=";
  link += std::to_string(port);
  return link;
}

std::optional<PairingLink> PairingLink::parse(std::string_view url) {
  constexpr std::string_view kPrefix = "zyno://pair?";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  std::string_view query = url.substr(kPrefix.size());
  // The fragment is cut off before decoding, so an encoded %23 stays part of its value.
  if (const size_t hash = query.find('#'); hash != std::string_view::npos) {
    query = query.substr(0, hash);
  }
  std::optional<std::string> id, name, key, addrs, port;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Items are split while still encoded; decoding first would let a %26 inside a name end the
    // item early. With no "&" left, the item is the whole remainder.
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = item.find('=');
    // An item without "=" is all name and gets an empty value.
    const std::optional<std::string> itemName = percentDecode(item.substr(0, eq));
    const std::optional<std::string> itemValue =
        percentDecode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1));
    // A bad escape rejects the whole link, even in an item whose name is not used below.
    if (!itemName || !itemValue) return std::nullopt;
    // Unknown names are skipped, and a repeated name keeps its last value.
    if (*itemName == "id") id = itemValue;
    else if (*itemName == "name") name = itemValue;
    else if (*itemName == "key") key = itemValue;
    else if (*itemName == "addrs") addrs = itemValue;
    else if (*itemName == "port") port = itemValue;
  }
  if (!id || !name || !key || !addrs || !port || port->empty()) return std::nullopt;
  unsigned portNumber = 0;
  const char* end = port->data() + port->size();
  const auto [ptr, ec] = std::from_chars(port->data(), end, portNumber);
  // The end check refuses trailing text such as "80x", and the range check comes before the
  // narrowing cast, which would turn 65536 into 0.
  if (ec != std::errc{} || ptr != end || portNumber > 65535) return std::nullopt;
  return PairingLink{*id, *name, PairingKey::normalize(*key), splitAddresses(*addrs),
                     static_cast<uint16_t>(portNumber)};
}

}  // namespace zyno
