// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/NetAddress.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

// Only the first 64 bits of an IPv6 address count, so 2001:db8:1:2::1 and
// 2001:db8:1:2:aaaa:bbbb:cccc:dddd share a group, while 2001:db8:1:3::1 gets its own.
TEST(NetAddressTest, EndpointsGroupByIPv4AddressOrIPv6Prefix) {
  struct Case {
    const char* endpoint;
    const char* group;
  };
  // The port and a zone like %eth0 drop out, an IPv4-mapped address joins its plain IPv4 group,
  // and malformed input, such as a missing bracket, yields an empty group.
  const Case cases[] = {
      {"192.0.2.7:5000", "192.0.2.7"},
      {"192.0.2.7:5001", "192.0.2.7"},
      {"[2001:db8:1:2::1]:5000", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2:aaaa:bbbb:cccc:dddd]:6000", "2001:db8:1:2::/64"},
      {"[2001:db8:1:3::1]:5000", "2001:db8:1:3::/64"},
      {"[::1]:50000", "0:0:0:0::/64"},
      {"[fe80::1%eth0]:5000", "fe80:0:0:0::/64"},
      {"[::ffff:192.0.2.7]:5000", "192.0.2.7"},
      {"", ""},
      {"not an address:5000", ""},
      {"[2001:db8::1:5000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(net::addressGroup(c.endpoint), c.group) << c.endpoint;
}

}  // namespace
}  // namespace zyno
