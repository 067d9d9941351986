// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's virtual-display switch over the real X11 displays and
// virtual displays (everything else fake): a display another program
// removes with xrandr, on a private Xvfb (a monitor with no output) and on
// Xorg's dummy driver (a lit spare output), turns the switch off, saves it
// off and gives the screen back.

#include <gmock/gmock.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11VirtualDisplays.h"
#include "tests/host/HostFixture.h"
#include "tests/support/PrivateXorg.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "Zyno Vivador Display";

struct Removal {
  const char* name;
  bool dummyDriver;
  // xrandr's arguments that remove the display from outside.
  std::vector<std::string> remove;
};

void PrintTo(const Removal& removal, std::ostream* os) { *os << removal.name; }

class HostX11DisplaysTest : public HostFixture, public ::testing::WithParamInterface<Removal> {
 protected:
  void SetUp() override {
    if (GetParam().dummyDriver) {
      xorg = std::make_unique<PrivateXorg>();
      display = xorg->display();
    } else {
      xvfb = PrivateXServer::start({1920, 1080});
      display = xvfb->display();
    }
    x11Displays = X11Displays::create(display);
    x11VirtualDisplays = X11VirtualDisplays::create(display);
  }
  // The controller goes before the X11 objects it uses.
  void TearDown() override { stopHost(); }

  void startOnX11() {
    controller = onMain([&] {
      return HostController::create(HostPlatform{
          mainQueue,  netQueue,   captureQueue,        tasks,        defaults,    secrets,
          loginItem,  systemInfo, interfaces,          power,        sessionLock, privacy,
          pasteboard, listeners,  advertiser,          *x11Displays, capture,     encoders,
          events,     cursor,     *x11VirtualDisplays, wakeSignals});
    });
    clock->runUntilIdle();
  }
  bool virtualDisplayOn() {
    return onMain([&] { return controller->virtualDisplayOn(); });
  }
  std::string xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), {"xrandr", "-d", display});
    std::string out;
    EXPECT_EQ(run(args, &out, 20), 0) << out;
    return out;
  }
  std::string screenSize() {
    std::smatch m;
    std::string out = xrandr({"--current"});
    return std::regex_search(out, m, std::regex("current (\\d+) x (\\d+)"))
               ? m[1].str() + "x" + m[2].str()
               : "";
  }

  std::unique_ptr<PrivateXServer> xvfb;
  std::unique_ptr<PrivateXorg> xorg;
  std::string display;
  std::shared_ptr<Displays> x11Displays;
  std::shared_ptr<VirtualDisplays> x11VirtualDisplays;
};

TEST_P(HostX11DisplaysTest, ADisplayRemovedWithXrandrTurnsTheSwitchOffAndGivesTheScreenBack) {
  const std::string before = screenSize();
  defaults.setBoolean("virtualDisplay", true);
  startOnX11();
  ASSERT_TRUE(virtualDisplayOn());
  ASSERT_NE(xrandr({"--listmonitors"}).find(kName), std::string::npos);
  ASSERT_NE(screenSize(), before);

  xrandr(GetParam().remove);
  // The server's notification arrives on its own thread; virtual time moves
  // with it so the debounced handling runs too.
  for (int step = 0; step < 500 && virtualDisplayOn(); ++step) {
    std::this_thread::sleep_for(10ms);
    clock->advance(10ms);
  }
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(defaults.boolean("virtualDisplay"), false);
  EXPECT_EQ(onMain([&] { return controller->flags(); }), (HostFlags{false, std::nullopt, true}));
  EXPECT_EQ(screenSize(), before);
  EXPECT_EQ(xrandr({"--listmonitors"}).find(kName), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HostX11DisplaysTest,
    ::testing::Values(Removal{"xvfbMonitor", false, {"--delmonitor", kName}},
                      Removal{"dummyOutput", true, {"--output", "DUMMY1", "--off"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zyno::test
