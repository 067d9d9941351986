// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C and SIGTERM end the real host within two seconds wherever it is: in
// the Qt loop, and in a start-up that hangs on a bus peer that never answers
// (a keyring waiting on its prompt, a stuck desktop portal), before the stop
// signals are blocked and after. A host that makes its clean stop in time
// exits 0; one cut short dies by the signal, as a program that never caught
// it. Either way it leaves no child running. Every test starts a host, which
// may take port 47800, and holds its lock.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using test::Child;
using test::HostProcess;
using test::PrivateBus;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(2);

struct Case {
  const char* name;
  // The service that hangs, and what the host needs to reach it.
  const char* silentName;
  std::map<std::string, std::string> env;
  int signal;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Waits until `peer` has received a method call, so its caller now waits.
bool calledUpon(const Child& peer, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const std::string out = peer.output();
    const auto ready = out.find("ready\n");
    if (ready != std::string::npos && out.size() > ready + 6) return true;
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether every one of `pids` has ended within a second of its parent.
bool allEnded(const std::vector<pid_t>& pids) {
  const auto until = Clock::now() + std::chrono::seconds(1);
  for (pid_t pid : pids) {
    while (test::running(pid)) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

class StopInStartUpTest : public ::testing::TestWithParam<Case> {};

TEST_P(StopInStartUpTest, EndsWithinTwoSecondsAndLeavesNoChild) {
  const Case& c = GetParam();
  PrivateBus bus(PrivateBus::Type::session);
  Child peer({ZYNO_SILENT_PEER, c.silentName}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(bus.waitForName(c.silentName, 10)) << peer.errors();
  std::map<std::string, std::string> env = c.env;
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  HostProcess host(std::nullopt, /*terminal=*/true, env);
  ASSERT_TRUE(calledUpon(peer, 30)) << host.output();
  // A moment in the hanging call, as a person who waits and then stops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<pid_t> children = test::childrenOf(host.pid());

  const auto sent = Clock::now();
  const int code = host.stop(c.signal, 10);
  const auto took = Clock::now() - sent;
  ASSERT_NE(code, -1) << "still running 10 s after the signal\n" << host.output();
  EXPECT_LT(took, kBound) << std::chrono::duration<double>(took).count() << " s\n" << host.output();
  EXPECT_TRUE(code == 0 || code == 128 + c.signal) << code << "\n" << host.output();
  EXPECT_TRUE(allEnded(children)) << host.output();
}

// The keyring hangs once the signals are blocked, with the private X server
// running; the portal probe hangs before, while they are still caught.
INSTANTIATE_TEST_SUITE_P(
    Hangs, StopInStartUpTest,
    ::testing::Values(Case{"KeyringTerm", "org.freedesktop.secrets", {}, SIGTERM},
                      Case{"KeyringInt", "org.freedesktop.secrets", {}, SIGINT},
                      Case{"PortalProbeTerm",
                           "org.freedesktop.portal.Desktop",
                           {{"WAYLAND_DISPLAY", "zyno-no-compositor"}},
                           SIGTERM},
                      Case{"PortalProbeInt",
                           "org.freedesktop.portal.Desktop",
                           {{"WAYLAND_DISPLAY", "zyno-no-compositor"}},
                           SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

// The watchdog leaves an ordinary stop alone: it stays clean, with status 0.
TEST(StopRunningTest, AStartedHostStopsCleanlyInTime) {
  HostProcess host(std::nullopt);
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();
  const pid_t server = test::childNamed(host.pid(), "Xvfb");
  ASSERT_NE(server, 0);

  const auto sent = Clock::now();
  EXPECT_EQ(host.stop(SIGTERM, 10), 0) << host.output();
  EXPECT_LT(Clock::now() - sent, kBound);
  EXPECT_TRUE(allEnded({server}));
}

}  // namespace
}  // namespace zyno
