// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The computer's usable IPv4 addresses, for connecting by address: wired and
// Wi-Fi interfaces first, then Tailscale addresses, then the rest.
//
// Stateless; any thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/Interfaces.h"

namespace zyno::NetworkInfo {

struct Address {
  std::string ip;         // dotted decimal, for example "192.168.1.20"
  std::string interface;  // the interface's name, for example "eth0"

  // Whether `ip` lies in 100.64.0.0/10, the range Tailscale hands out.
  bool isTailscale() const;
  // Identity in lists.
  const std::string& id() const { return ip; }

  bool operator==(const Address&) const = default;
};

// Up, non-loopback IPv4 addresses except self-assigned 169.254.x.x ones, in
// the system's order within each rank; possibly empty.
std::vector<Address> addresses(Interfaces& interfaces);

}  // namespace zyno::NetworkInfo

template <>
struct std::hash<zyno::NetworkInfo::Address> {
  size_t operator()(const zyno::NetworkInfo::Address& a) const noexcept {
    size_t h = std::hash<std::string>{}(a.ip);
    return h ^
           (std::hash<std::string>{}(a.interface) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
