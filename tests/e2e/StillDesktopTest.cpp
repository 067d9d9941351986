// SPDX-License-Identifier: GPL-3.0-or-later
// A still desktop with no system tray, as a default GNOME install has it: the
// host's panel window is its only face and sits on the screen it streams. A
// device connected to such a desktop must see the stream settle: the panel
// redrawing itself is a change on the screen, and a panel that redraws on
// account of the frames its redraw caused would stream itself forever.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestDesktop.h"

namespace zyno {
namespace {

using Clock = std::chrono::steady_clock;

// The client's frames, each with the time its line was printed, read off its
// output as it runs.
std::vector<double> frameTimes(test::Child& client, double seconds) {
  std::vector<double> times;
  const auto start = Clock::now();
  size_t seen = 0;
  auto collect = [&] {
    std::string output = client.output();
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    for (size_t at; (at = output.find("videoFrame ", seen)) != std::string::npos;) {
      times.push_back(now);
      seen = at + 1;
    }
  };
  while (client.running() && Clock::now() - start < std::chrono::duration<double>(seconds)) {
    collect();
    // Fine enough that a frame is timed to a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  collect();
  return times;
}

TEST(StillDesktopTest, WithThePanelWindowOnTheScreenAStillDesktopSendsNothing) {
  auto server = PrivateXServer::start({1920, 1080});
  test::TempDir config;
  test::writeOnboarded(config.path());
  // No tray: the panel opens as a window at start.
  test::HostProcess host(server->display(), true, {{"XDG_CONFIG_HOME", config.path().string()}});
  auto pairing = test::readPairing(host);
  ASSERT_TRUE(pairing) << host.output();
  std::string windows;
  for (int i = 0; i < 50 && windows.empty(); ++i) {
    test::run({"xdotool", "search", "--onlyvisible", "--name", "^Zyno Vivador$"}, &windows, 10,
              {{"DISPLAY", server->display()}});
    if (windows.find_first_of("0123456789") == std::string::npos) {
      windows.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_FALSE(windows.empty()) << "the panel window did not show";

  auto client = test::startClient(*pairing, {"--ack", "--duration", "16"});
  auto times = frameTimes(*client, 30);
  ASSERT_EQ(client->wait(10), 0) << client->errors();
  ASSERT_FALSE(times.empty()) << client->output();

  // The connection shows on the panel and its first lines are drawn within
  // three seconds; from then on nothing on the screen changes.
  std::vector<double> late;
  for (double t : times) {
    if (t - times.front() >= 3 && t - times.front() <= 13) late.push_back(t - times.front());
  }
  std::ostringstream when;
  for (double t : late) when << ' ' << t;
  EXPECT_TRUE(late.empty()) << late.size() << " frames from 3 s to 13 s after the first, at"
                            << when.str();
}

}  // namespace
}  // namespace zyno
