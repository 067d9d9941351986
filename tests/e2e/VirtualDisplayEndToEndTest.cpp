// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual display and display changes, end to end: the real zyno-vivador
// on a private Xvfb, the reference client asking for the virtual display, and
// `xrandr` as the independent witness of what the X server holds.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/HostProcess.h"
#include "tests/support/Pictures.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/XDrawing.h"
// Xlib last: its macros clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace zyno {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::HostProcess;
using test::readPng;

// Each test gets a fresh 1280 by 720 X server from SetUp(), starts a host process on it and lets
// the reference client talk to that host. Results are judged from two sides: the welcome messages
// in the client's output, and the monitors and screen size that xrandr reports. startHost() must
// run before client(), which uses the pairing it stored. The tests switch the virtual display on
// and off, check that it goes after a stop or a kill, and change monitors in a burst while a
// client is connected.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr const char* kName = "Zyno Vivador Display";

// Hands back a copy of the first match, so the result stays valid after the welcome is gone. The
// welcome must have a "displays" entry, since looking up a missing key in a const json value is
// not allowed.
std::optional<nlohmann::json> displayNamed(const nlohmann::json& welcome, const std::string& name) {
  for (auto& d : welcome["displays"]) {
    if (d["name"] == name) return d;
  }
  return std::nullopt;
}

// The condition is tried before the clock is read, so it runs at least once even with a zero
// timeout. A slow condition is not interrupted and can overrun the timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class VirtualDisplayEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = PrivateXServer::start({kWidth, kHeight});
    drawing = std::make_unique<test::XDrawing>(server->display());
  }

  // An ASSERT here only leaves this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well. A later call replaces both the host and the pairing.
  void startHost() {
    host = std::make_unique<HostProcess>(server->display());
    auto printed = test::readPairing(*host);
    ASSERT_TRUE(printed) << host->output();
    pairing = *printed;
  }

  std::unique_ptr<Child> client(std::vector<std::string> args) {
    return test::startClient(pairing, std::move(args));
  }

  // The display is named with -d on every call, so the query goes to the private server whatever
  // DISPLAY the test run has. A failing xrandr marks the test as failed but still returns its
  // output.
  std::string xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), {"xrandr", "-d", server->display()});
    std::string out;
    EXPECT_EQ(test::run(args, &out, 20), 0) << out;
    return out;
  }
  // "1440/381x900/238+1280+0" of the monitor called `name`, "" when absent.
  std::string monitorGeometry(const std::string& name) {
    std::istringstream lines(xrandr({"--listmonitors"}));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(name) == std::string::npos) continue;
      std::smatch m;
      // The groups skip the sizes in millimetres: "1440/381x900/238+1280+0" becomes
      // "1440x900+1280+0".
      if (std::regex_search(line, m, std::regex("(\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)"))) {
        return m[1].str() + "x" + m[2].str() + "+" + m[3].str() + "+" + m[4].str();
      }
    }
    return "";
  }
  std::string screenSize() {
    std::smatch m;
    std::string out = xrandr({"--current"});
    return std::regex_search(out, m, std::regex("current (\\d+) x (\\d+)"))
               ? m[1].str() + "x" + m[2].str()
               : "";
  }

  // Members are destroyed in reverse order, so the server, declared first, outlives the drawing
  // connection and the host that use it.
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<test::XDrawing> drawing;
  std::unique_ptr<HostProcess> host;
  test::Pairing pairing;
  test::TempDir dir;
};

TEST_F(VirtualDisplayEndToEndTest, TheStreamMovesToTheVirtualDisplayAndBack) {
  // The main display is made black so that the colour looked for later cannot have come from it.
  drawing->fill({0, 0, kWidth, kHeight, 0x000000});
  drawing->sync();
  ASSERT_NO_FATAL_FAILURE(startHost());

  const auto onPicture = dir.path() / "on.png";
  auto on = client({"--ack", "--quiet-frames", "--virtual-display", "on", "--duration", "6",
                    "--snapshot", onPicture.string()});
  ASSERT_TRUE(eventually([&] { return !monitorGeometry(kName).empty(); }, 10s)) << host->output();
  // The virtual display starts where the 1280 pixel wide main one ends. The screen grows to hold
  // both: 1280 + 1440 = 2720 wide, and 900 high, the taller of 720 and 900.
  EXPECT_EQ(monitorGeometry(kName), "1440x900+1280+0");
  EXPECT_EQ(screenSize(), "2720x900");
  // A colour only the virtual display shows.
  drawing->fill({kWidth, 0, 1440, 900, 0x3070D0});
  drawing->sync();
  ASSERT_EQ(on->wait(30), 0) << on->errors();

  // The first welcome describes the state before the switch and the last one the state after it,
  // hence at least two.
  auto seen = test::printedMessages(on->output(), "welcome");
  ASSERT_GE(seen.size(), 2u) << on->output();
  EXPECT_EQ(seen.front()["virtualDisplay"], false);
  const auto& last = seen.back();
  EXPECT_EQ(last["virtualDisplay"], true) << last.dump();
  auto listed = displayNamed(last, kName);
  ASSERT_TRUE(listed) << last.dump();
  EXPECT_EQ((*listed)["width"], 1440);
  EXPECT_EQ((*listed)["height"], 900);
  EXPECT_EQ((*listed)["isMain"], false);
  EXPECT_EQ(last["activeDisplay"], (*listed)["id"]) << last.dump();

  auto picture = readPng(onPicture);
  ASSERT_TRUE(picture) << on->errors();
  ASSERT_EQ(picture->width, 1440);
  ASSERT_EQ(picture->height, 900);
  // Byte offset of row 450, column 720 at four bytes a pixel: (450 * 1440 + 720) * 4 = 2594880.
  // The margin of 12 allows for lossy video, so red 0x30 (48) passes from 36 to 60.
  const size_t middle = (size_t(450) * 1440 + 720) * 4;
  EXPECT_NEAR(picture->pixels[middle + 0], 0x30, 12);
  EXPECT_NEAR(picture->pixels[middle + 1], 0x70, 12);
  EXPECT_NEAR(picture->pixels[middle + 2], 0xD0, 12);

  // Off: the next client starts on the main display (it has no preference)
  // and its welcome after the switch has no virtual display left.
  auto off = client({"--ack", "--quiet-frames", "--virtual-display", "off", "--duration", "4"});
  ASSERT_EQ(off->wait(30), 0) << off->errors();
  seen = test::printedMessages(off->output(), "welcome");
  ASSERT_GE(seen.size(), 2u) << off->output();
  EXPECT_EQ(seen.back()["virtualDisplay"], false);
  EXPECT_FALSE(displayNamed(seen.back(), kName)) << seen.back().dump();
  EXPECT_EQ(monitorGeometry(kName), "");
  EXPECT_EQ(screenSize(), "1280x720");
}

TEST_F(VirtualDisplayEndToEndTest,
       AStoppingHostRemovesItAndAKilledHostsLeftoverGoesAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto on = client({"--virtual-display", "on", "--duration", "1"});
  ASSERT_EQ(on->wait(30), 0) << on->errors();
  // The client has already exited here, so the virtual display has to outlast the connection that
  // asked for it.
  ASSERT_EQ(monitorGeometry(kName), "1440x900+1280+0");
  EXPECT_EQ(host->stop(SIGTERM), 0);
  // There is no polling here: the monitor must be gone by the time stop() returns.
  EXPECT_EQ(monitorGeometry(kName), "");
  EXPECT_EQ(screenSize(), "1280x720");

  ASSERT_NO_FATAL_FAILURE(startHost());
  on = client({"--virtual-display", "on", "--duration", "1"});
  ASSERT_EQ(on->wait(30), 0) << on->errors();
  ASSERT_EQ(monitorGeometry(kName), "1440x900+1280+0");
  // SIGKILL cannot be caught, so no cleanup runs in the host, while the X server lives on and
  // keeps the monitor.
  host->stop(SIGKILL);
  ASSERT_EQ(monitorGeometry(kName), "1440x900+1280+0") << "a killed host cannot clean up";

  // A new host (with settings of its own, so nothing asks to recreate it).
  ASSERT_NO_FATAL_FAILURE(startHost());
  // Checked once, without waiting: the leftover has to be gone by the time the new host has
  // printed its pairing.
  EXPECT_EQ(monitorGeometry(kName), "");
  EXPECT_EQ(screenSize(), "1280x720");
}

TEST_F(VirtualDisplayEndToEndTest, ABurstOfMonitorChangesEndsInARestartThatListsTheNewMonitor) {
  ASSERT_NO_FATAL_FAILURE(startHost());
  auto watching = client({"--ack", "--quiet-frames", "--duration", "5"});
  // The burst must not start before the first welcome is out, or that welcome could already list
  // the new monitor.
  ASSERT_TRUE(eventually(
      [&] { return !test::printedMessages(watching->output(), "welcome").empty(); }, 10s));

  // One small X client moves a monitor about several times in a row.
  Display* d = XOpenDisplay(server->display().c_str());
  ASSERT_TRUE(d);
  Atom side = XInternAtom(d, "Side", False);
  for (int step = 0; step < 6; ++step) {
    // The server refuses to redefine a monitor in place: remove, then add.
    if (step > 0) XRRDeleteMonitor(d, DefaultRootWindow(d), side);
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 0);
    m->name = side;
    m->primary = False;
    m->automatic = False;
    // x runs from 640 down to 440 in steps of 40. With a size of 640 by 360 at y 360, the monitor
    // stays inside the 1280 by 720 screen at each step.
    m->x = 640 - step * 40;
    m->y = 360;
    m->width = 640;
    m->height = 360;
    m->mwidth = 169;
    m->mheight = 95;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XFree(m);
    // Waits until the server has handled this step, so the steps arrive as separate changes spread
    // over round trips.
    XSync(d, False);
  }
  XCloseDisplay(d);

  ASSERT_EQ(watching->wait(30), 0) << watching->errors();
  auto seen = test::printedMessages(watching->output(), "welcome");
  ASSERT_GE(seen.size(), 2u) << watching->output();
  EXPECT_FALSE(displayNamed(seen.front(), "Side"));
  // Only the last welcome has to list the monitor, so the test does not depend on how many
  // restarts the burst causes.
  auto listed = displayNamed(seen.back(), "Side");
  ASSERT_TRUE(listed) << seen.back().dump();
  EXPECT_EQ((*listed)["width"], 640);
  EXPECT_EQ((*listed)["height"], 360);
}

}  // namespace
}  // namespace zyno
