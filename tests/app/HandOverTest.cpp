// SPDX-License-Identifier: GPL-3.0-or-later
// A second start on a desktop whose host hangs: it holds the session-bus name
// or the runtime folder's lock and socket but answers nothing. The later start
// names that process and exits, rather than take it for handed over to or
// run a second host beside it. Every test starts a host, which prefers port
// 47800, and holds its lock.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using test::Child;
using test::HostProcess;
using test::PrivateBus;
using test::TempDir;

struct Case {
  const char* name;
  bool sessionBus;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HandOverTest : public ::testing::TestWithParam<Case> {};

TEST_P(HandOverTest, AFirstHostThatDoesNotAnswerIsNamedAndNoSecondRuns) {
  TempDir runtime;
  TempDir config;
  std::unique_ptr<PrivateBus> bus;
  if (GetParam().sessionBus) bus = std::make_unique<PrivateBus>(PrivateBus::Type::session);
  auto desktop = PrivateXServer::start({1280, 720});
  std::map<std::string, std::string> env = {
      {"XDG_RUNTIME_DIR", runtime.path().string()},
      {"XDG_CONFIG_HOME", config.path().string()},
      {"DBUS_SESSION_BUS_ADDRESS",
       bus ? bus->address() : "unix:path=" + (runtime.path() / "no-bus").string()}};
  HostProcess first(desktop->display(), /*terminal=*/true, env);
  ASSERT_TRUE(first.waitFor("Ctrl-C stops the host.")) << first.output();
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);

  env["DISPLAY"] = desktop->display();
  Child later({ZYNO_VIVADOR}, env);
  const int code = later.wait(30);
  ::kill(first.pid(), SIGCONT);
  EXPECT_EQ(code, 1) << later.errors();
  EXPECT_NE(later.errors().find("(process " + std::to_string(first.pid())), std::string::npos)
      << later.errors();
  EXPECT_NE(later.errors().find("does not answer"), std::string::npos) << later.errors();
  EXPECT_EQ(first.stop(SIGTERM), 0) << first.output();
}

INSTANTIATE_TEST_SUITE_P(Channels, HandOverTest,
                         ::testing::Values(Case{"OverTheRuntimeFolder", false},
                                           Case{"OverTheSessionBus", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only this user's processes may bring the panel up. The test's bus lets every
// user in; a caller's right to read the bus's folder stands for however it
// reached the socket.
TEST(HandOverCallerTest, OnlyThisUserBringsUpThePanel) {
  TempDir runtime;
  TempDir config;
  PrivateBus bus(PrivateBus::Type::session);
  auto desktop = PrivateXServer::start({1280, 720});
  HostProcess host(desktop->display(), /*terminal=*/true,
                   {{"XDG_RUNTIME_DIR", runtime.path().string()},
                    {"XDG_CONFIG_HOME", config.path().string()},
                    {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();
  auto showAs = [&](uid_t uid) {
    const std::string id = std::to_string(uid);
    Child call({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                "--inh-caps=+dac_override,+dac_read_search",
                "--ambient-caps=+dac_override,+dac_read_search", "busctl",
                "--address=" + bus.address(), "call", "com.zynovivador.Host",
                "/com/zynovivador/Host", "com.zynovivador.Host", "ShowPanel"});
    const int code = call.wait(30);
    return std::make_pair(code, call.errors());
  };

  const auto [strangerCode, strangerSays] = showAs(test::ForeignListener::kNobody);
  EXPECT_NE(strangerCode, 0);
  EXPECT_NE(strangerSays.find("Access denied"), std::string::npos) << strangerSays;
  const auto [ownCode, ownSays] = showAs(::geteuid());
  EXPECT_EQ(ownCode, 0) << ownSays;
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

}  // namespace
}  // namespace zyno
