// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-C and SIGTERM end the real host within two seconds wherever it is: in
// the Qt loop, and in a start-up that hangs on a bus peer that never answers
// (a keyring waiting on its prompt, a stuck desktop portal), before the stop
// signals are blocked and after. A host that makes its clean stop in time
// exits 0; one cut short dies by the signal, as a program that never caught
// it. Either way it leaves no child running. Every test starts a host, which
// may take port 47800, and holds its lock.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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
  // Whether the host has started its private X server by then.
  bool privateServer;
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
  // The host's orphans come to us, so the test sees how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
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
  const pid_t server = test::childNamed(host.pid(), "Xvfb");
  EXPECT_EQ(server != 0, c.privateServer);

  const auto sent = Clock::now();
  const int code = host.stop(c.signal, 10);
  const auto took = Clock::now() - sent;
  ASSERT_NE(code, -1) << "still running 10 s after the signal\n" << host.output();
  EXPECT_LT(took, kBound) << std::chrono::duration<double>(took).count() << " s\n" << host.output();
  EXPECT_TRUE(code == 0 || code == 128 + c.signal) << code << "\n" << host.output();
  EXPECT_TRUE(allEnded(children)) << host.output();
  if (c.privateServer) {
    // Asked to stop, not killed with its parent: it removed its socket. It
    // came to this process on the host's end (the subreaper below).
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (::waitpid(server, &status, WNOHANG) == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

// The keyring hangs once the signals are blocked, with the private X server
// running; the portal probe before, while they are still caught (the
// signal cuts that call short, and start-up must not take that for a
// failure).
INSTANTIATE_TEST_SUITE_P(
    Hangs, StopInStartUpTest,
    ::testing::Values(Case{"KeyringTerm", "org.freedesktop.secrets", {}, SIGTERM, true},
                      Case{"KeyringInt", "org.freedesktop.secrets", {}, SIGINT, true},
                      Case{"PortalProbeTerm",
                           "org.freedesktop.portal.Desktop",
                           {{"WAYLAND_DISPLAY", "zyno-no-compositor"}},
                           SIGTERM,
                           false},
                      Case{"PortalProbeInt",
                           "org.freedesktop.portal.Desktop",
                           {{"WAYLAND_DISPLAY", "zyno-no-compositor"}},
                           SIGINT,
                           false}),
    [](const auto& info) { return std::string(info.param.name); });

// An X server that takes connections and never answers: the host's first
// look at $DISPLAY waits on it before the stop signals are blocked, in a
// call that a signal does not cut short.
class SilentXServer {
 public:
  SilentXServer() {
    // Abstract, as Xlib tries first: nothing to clean up, no file to race for.
    for (int number = 4000 + ::getpid() % 1000; number < 6000 && display_.empty(); ++number) {
      const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
      if (::access(name.c_str(), F_OK) == 0) continue;
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(fd_, 4) == 0) {
        display_ = ":" + std::to_string(number);
      } else {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  ~SilentXServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  const std::string& display() const { return display_; }
  // Whether a client has connected (and now waits for the server's answer).
  bool connectedTo(int milliseconds) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, milliseconds) == 1;
  }

 private:
  int fd_ = -1;
  std::string display_;
};

class StopBeforeBlockTest : public ::testing::TestWithParam<int> {};

TEST_P(StopBeforeBlockTest, EndsWithinTwoSecondsWhileTheDisplayDoesNotAnswer) {
  SilentXServer server;
  ASSERT_FALSE(server.display().empty());
  HostProcess host(server.display());
  ASSERT_TRUE(server.connectedTo(20'000)) << host.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto sent = Clock::now();
  const int code = host.stop(GetParam(), 10);
  const auto took = Clock::now() - sent;
  ASSERT_NE(code, -1) << "still running 10 s after the signal\n" << host.output();
  EXPECT_LT(took, kBound) << std::chrono::duration<double>(took).count() << " s\n" << host.output();
  EXPECT_EQ(code, 128 + GetParam()) << host.output();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBeforeBlockTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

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
