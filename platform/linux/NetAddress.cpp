// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NetAddress.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zyno::net {

// Reduces an endpoint, a host with its port, to a text that groups peers: an IPv4 address stays
// whole, an IPv6 address keeps only its first 64 bits. A host that is not a numeric address gives
// an empty string.
std::string addressGroup(std::string_view endpoint) {
  std::string host;
  if (endpoint.starts_with('[')) {
    const auto close = endpoint.find(']');
    if (close == std::string_view::npos) return {};
    host = endpoint.substr(1, close - 1);
  } else {
    host = endpoint.substr(0, endpoint.rfind(':'));
  }
  // A scope ("fe80::1%eth0") names the link, not the peer.
  if (const auto percent = host.find('%'); percent != std::string::npos) host.resize(percent);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return host;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return {};
  const uint8_t* b = v6.s6_addr;
  static constexpr uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[48];
  // An IPv4 address mapped into IPv6 comes out as plain dotted text, so the peer lands in the same
  // group through either kind of socket.
  if (std::memcmp(b, mapped, sizeof mapped) == 0) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
  } else {
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", (b[0] << 8) | b[1], (b[2] << 8) | b[3],
                  (b[4] << 8) | b[5], (b[6] << 8) | b[7]);
  }
  return text;
}

}  // namespace zyno::net
