// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/net/LinuxInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>

namespace zyno {

// Walks the kernel's linked list once and copies each node into an entry of its own, so an
// interface with several addresses appears several times under the same name.
std::vector<InterfaceAddress> LinuxInterfaces::list() {
  std::vector<InterfaceAddress> out;
  ifaddrs* head = nullptr;
  // A failed call looks the same to the caller as a machine without interfaces: an empty list.
  if (getifaddrs(&head) != 0 || head == nullptr) return out;
  for (ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
    InterfaceAddress entry;
    entry.name = ifa->ifa_name ? ifa->ifa_name : "";
    entry.up = (ifa->ifa_flags & IFF_UP) != 0;
    entry.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    // getifaddrs may give an interface no address, so this test must come before sa_family is
    // read.
    if (ifa->ifa_addr == nullptr) {
      entry.family = InterfaceAddress::Family::none;
    } else if (ifa->ifa_addr->sa_family == AF_INET || ifa->ifa_addr->sa_family == AF_INET6) {
      bool v4 = ifa->ifa_addr->sa_family == AF_INET;
      entry.family = v4 ? InterfaceAddress::Family::ipv4 : InterfaceAddress::Family::ipv6;
      socklen_t length = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      std::array<char, NI_MAXHOST> host{};
      // NI_NUMERICHOST keeps this to formatting, with no DNS lookup; if it fails, the entry is
      // still listed, without its ip set.
      if (getnameinfo(ifa->ifa_addr, length, host.data(), host.size(), nullptr, 0,
                      NI_NUMERICHOST) == 0) {
        entry.ip = host.data();
      }
    } else {
      entry.family = InterfaceAddress::Family::other;
    }
    out.push_back(std::move(entry));
  }
  // The entries hold copies of the strings, so they outlive the list freed here.
  freeifaddrs(head);
  return out;
}

}  // namespace zyno
