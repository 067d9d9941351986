// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/NetworkInfo.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/linux/net/LinuxInterfaces.h"
#include "tests/fakes/FakeInterfaces.h"

namespace zyno {
namespace {

using Family = InterfaceAddress::Family;
using NetworkInfo::Address;
using test::FakeInterfaces;

TEST(NetworkInfoTest, OrdersWiredAndWifiThenTailscaleThenTheRestStably) {
  FakeInterfaces interfaces;
  interfaces.set({
      FakeInterfaces::ipv4("virbr0", "192.168.64.1"),
      FakeInterfaces::ipv4("tailscale0", "100.101.102.103"),
      FakeInterfaces::ipv4("docker0", "172.17.0.1"), FakeInterfaces::ipv4("wlp2s0", "192.168.1.20"),
      FakeInterfaces::ipv4("eth0", "10.0.0.5"), FakeInterfaces::ipv4("eth0", "10.0.0.6"),
      FakeInterfaces::ipv4("enp3s0", "100.64.0.9"),  // rank 0 though in the Tailscale range
  });
  std::vector<Address> expected = {
      {"192.168.1.20", "wlp2s0"},
      {"10.0.0.5", "eth0"},
      {"10.0.0.6", "eth0"},
      {"100.64.0.9", "enp3s0"},
      {"100.101.102.103", "tailscale0"},
      {"192.168.64.1", "virbr0"},
      {"172.17.0.1", "docker0"},
  };
  EXPECT_EQ(NetworkInfo::addresses(interfaces), expected);
}

TEST(NetworkInfoTest, LeavesOutLoopbackLinkLocalDownNonIpv4AndAddresslessEntries) {
  FakeInterfaces interfaces;
  auto down = FakeInterfaces::ipv4("eth1", "10.1.1.1");
  down.up = false;
  auto loop = FakeInterfaces::ipv4("lo", "127.0.0.1");
  loop.loopback = true;
  interfaces.set({
      loop,
      down,
      FakeInterfaces::ipv4("eth2", "169.254.3.4"),
      {"eth0", true, false, Family::ipv6, "fe80::1"},
      {"eth0", true, false, Family::other, ""},
      {"eth0", true, false, Family::none, ""},
      FakeInterfaces::ipv4("eth0", "192.168.1.2"),
  });
  EXPECT_EQ(NetworkInfo::addresses(interfaces), (std::vector<Address>{{"192.168.1.2", "eth0"}}));

  interfaces.set({loop, down});
  EXPECT_TRUE(NetworkInfo::addresses(interfaces).empty());
}

TEST(NetworkInfoTest, TailscaleRange) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"100.64.0.1", true},      {"100.127.255.254", true},
      {"100.101.102.103", true}, {"100.63.255.255", false},
      {"100.128.0.1", false},    {"10.100.64.1", false},
      {"100.64.1", false},       {"100..64.1.2", true},
      {"100.x.64.1.2", true},    {"", false},
      {"100.64.0.1.5", false},
  };
  for (const auto& [ip, tailscale] : cases) {
    EXPECT_EQ((Address{ip, "x"}.isTailscale()), tailscale) << ip;
  }
}

TEST(NetworkInfoTest, EqualityAndHashCoverBothFieldsAndIdIsTheIp) {
  Address a{"10.0.0.1", "eth0"}, b{"10.0.0.1", "wlan0"};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), b.id());
  std::unordered_set<Address> set{a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

// The real list of this machine: loopback is always there and never listed.
TEST(NetworkInfoTest, RealInterfacesListLoopbackWhichIsLeftOut) {
  LinuxInterfaces interfaces;
  auto entries = interfaces.list();
  bool sawLoopback = false;
  for (const auto& e : entries) {
    if (e.family == Family::ipv4 && e.ip == "127.0.0.1") sawLoopback = e.loopback;
  }
  EXPECT_TRUE(sawLoopback);
  for (const auto& a : NetworkInfo::addresses(interfaces)) {
    EXPECT_FALSE(a.ip.starts_with("127.")) << a.ip;
    EXPECT_NE(a.ip.find('.'), std::string::npos) << a.ip;
  }
}

}  // namespace
}  // namespace zyno
