// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/NetworkInfo.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace zyno::NetworkInfo {

namespace {

// Wired and wireless interfaces by their kernel names (en*, eth*, wl*).
bool isEthernetOrWifi(const std::string& name) {
  return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

int rank(const Address& a) {
  if (isEthernetOrWifi(a.interface)) return 0;
  if (a.isTailscale()) return 1;
  return 2;
}

}  // namespace

bool Address::isTailscale() const {
  // Pieces that are empty or not decimal integers are dropped, as a lenient
  // reading of dotted text.
  std::vector<long long> numbers;
  std::string_view rest = ip;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    if (!piece.empty()) {
      long long n = 0;
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      if (ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(n);
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return numbers.size() == 4 && numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
}

std::vector<Address> addresses(Interfaces& interfaces) {
  std::vector<Address> out;
  for (const auto& entry : interfaces.list()) {
    if (entry.family != InterfaceAddress::Family::ipv4) continue;
    if (!entry.up || entry.loopback) continue;
    if (entry.ip.empty() || entry.ip.starts_with("169.254")) continue;
    out.push_back({entry.ip, entry.name});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Address& a, const Address& b) { return rank(a) < rank(b); });
  return out;
}

}  // namespace zyno::NetworkInfo
