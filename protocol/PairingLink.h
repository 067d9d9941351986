// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The link behind the pairing QR code:
//   zyno://pair?id=<hostID>&name=<name>&key=<normalised key>&addrs=<a,b>&port=<port>
// Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyno {

struct PairingLink {
  static constexpr uint16_t kDefaultPort = 47800;

  std::string hostID;
  std::string name;  // the computer's user-visible name
  std::string key;   // any form; the link carries its normalised form
  std::vector<std::string> addresses;
  uint16_t port = kDefaultPort;

  // Values percent-encoded as an RFC 3986 query requires, "&", "=" and "#"
  // included; "+", ",", "." and ":" stay as they are.
  std::string url() const;

  // For clients and tests: the fields of a link `url()` made (the key comes
  // back normalised). Nothing for another scheme or host, a missing item, a
  // bad escape or a port that is not 0 to 65535.
  static std::optional<PairingLink> parse(std::string_view url);

  bool operator==(const PairingLink&) const = default;
};

// Percent-encodes one query name or value: UTF-8 bytes outside the RFC 3986
// query set (unreserved, sub-delims, ":", "@", "/", "?") become %XX with
// upper-case hex, and so do "&" and "=", which would split the item. "+"
// stays, and means a plus sign, not a space.
std::string percentEncodeQueryValue(std::string_view value);

}  // namespace zyno
