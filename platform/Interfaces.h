// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The addresses of the network interfaces, as the system lists them. Any
// thread; no name lookups.

#include <string>
#include <vector>

namespace zyno {

struct InterfaceAddress {
  enum class Family { none, ipv4, ipv6, other };

  std::string name;  // the interface's name, for example "eth0"
  bool up = false;
  bool loopback = false;
  Family family = Family::none;  // none: the entry carries no address
  std::string ip;                // numeric text form; empty unless ipv4 or ipv6

  bool operator==(const InterfaceAddress&) const = default;
};

class Interfaces {
 public:
  virtual ~Interfaces() = default;

  // Every entry in the system's order; empty when the list cannot be read.
  virtual std::vector<InterfaceAddress> list() = 0;
};

}  // namespace zyno
