// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-headless-desktop, as bench/e2e/run uses it: each desktop comes up,
// says where its clients find it, and on SIGTERM stops and leaves no folder
// behind.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zyno::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a child and judges it from outside, by its output, its exit status and
// the files it leaves. waitUntilReady turns the printed lines into a map; the parameterised test
// checks the sockets named there and, after SIGTERM, that the runtime folder is gone. A second
// test gives it wrong arguments.
std::string program() { return (binaryDir() / "tests/support/zyno-headless-desktop").string(); }

// The NAME=VALUE lines before "ready", or nothing when it is not ready in time.
std::map<std::string, std::string> waitUntilReady(const Child& child, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Built afresh from the whole output at each look, so a line caught half written is read again
    // 50 ms later.
    std::map<std::string, std::string> env;
    std::istringstream in(child.output());
    for (std::string line; std::getline(in, line);) {
      if (line == "ready") return env;
      // Split at the first '=', because values may hold more:
      // DBUS_SESSION_BUS_ADDRESS=unix:path=/x gives unix:path=/x.
      if (auto equals = line.find('='); equals != std::string::npos) {
        env[line.substr(0, equals)] = line.substr(equals + 1);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

struct Desktop {
  const char* kind;
  std::vector<std::string> names;  // what its clients are told besides WAYLAND_DISPLAY
};

class HeadlessDesktopTest : public ::testing::TestWithParam<Desktop> {};

TEST_P(HeadlessDesktopTest, ComesUpSaysWhereAndLeavesNothingBehind) {
  Child desktop({program(), GetParam().kind, "--size", "640x480"});
  const auto env = waitUntilReady(desktop, 60);
  // An ASSERT, as the empty map of a timeout would make env.at() below throw.
  ASSERT_TRUE(env.count("WAYLAND_DISPLAY")) << desktop.output() << desktop.errors();
  EXPECT_TRUE(fs::is_socket(env.at("WAYLAND_DISPLAY")));
  for (const auto& name : GetParam().names) EXPECT_TRUE(env.count(name)) << name;
  if (env.count("PIPEWIRE_REMOTE")) {
    EXPECT_TRUE(fs::is_socket(env.at("PIPEWIRE_REMOTE")));
  }

  desktop.kill(SIGTERM);
  EXPECT_EQ(desktop.wait(20), 0) << desktop.errors();
  EXPECT_FALSE(fs::exists(env.at("XDG_RUNTIME_DIR")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeadlessDesktopTest,
                         ::testing::Values(Desktop{"sway", {"XDG_RUNTIME_DIR"}},
                                           Desktop{"mutter",
                                                   {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                                    "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"}}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST(HeadlessDesktopUsageTest, RefusesWhatItDoesNotKnow) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"weston"}, {"sway", "--size", "wide"}, {"sway", "--colour"}, {}}) {
    // The empty row becomes the bare program, which tests a missing kind and gives args.back()
    // something to show.
    args.insert(args.begin(), program());
    // The program checks its arguments before it starts a desktop, so these rows need none.
    EXPECT_EQ(run(args), 2) << args.back();
  }
}

}  // namespace
}  // namespace zyno::test
