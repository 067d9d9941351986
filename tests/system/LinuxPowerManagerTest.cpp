// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxPowerManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "base/Log.h"
#include "host/HostController.h"

#include "platform/linux/x11/PrivateXServer.h"
#include "system/KeepAwake.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zyno {
namespace {

using namespace std::chrono_literals;
using Kind = PowerManager::Kind;
using test::PrivateBus;
using test::ScopedEnv;

// Keeps every test away from the machine's own buses.
struct NoBuses {
  // Declared first because both addresses below are built from it. Nothing creates the "none"
  // socket inside it, so a connection to either address fails instead of reaching a real bus.
  test::TempDir dir;
  ScopedEnv system{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string()};
  ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string()};
};

// Runs the real systemd-logind on a private system bus, so the tests read the inhibitors from
// logind itself through busctl and not from the manager under test.
class LogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>(PrivateBus::Type::system);
    // Set after noSessionBus_ has pointed the system bus at a dead path, so this address wins. It
    // must be in place before a test builds its LinuxPowerManager.
    systemEnv_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
    logind_ = std::make_unique<test::Child>(
        std::vector<std::string>{"/lib/systemd/systemd-logind"},
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()}});
    // Skipping inside SetUp also keeps the test body from running, so the tests below can rely on
    // logind owning its name.
    if (!bus_->waitForName("org.freedesktop.login1", 15)) {
      GTEST_SKIP() << "systemd-logind does not run in this sandbox: " << logind_->errors();
    }
  }
  void TearDown() override {
    logind_.reset();  // stopped by its process id, before its bus
    bus_.reset();
  }
  // Waits for logind to notice closed descriptors, on its own loop.
  bool noneLeft() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (inhibitors() != "a(ssssuu) 0\n" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    // Asks once more after the loop, since the loop can also end by running out of time, and the
    // last inhibitor may have gone during the final sleep.
    return inhibitors() == "a(ssssuu) 0\n";
  }
  // Returns busctl's text for the reply: the signature, the number of entries, then the entries.
  // An empty list is therefore "a(ssssuu) 0" and a newline.
  std::string inhibitors() {
    std::string out;
    EXPECT_EQ(bus_->busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "ListInhibitors"},
                           &out),
              0)
        << out;
    return out;
  }

  NoBuses noSessionBus_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<ScopedEnv> systemEnv_;
  std::unique_ptr<test::Child> logind_;
};

TEST_F(LogindTest, SystemAssertionIsAnIdleOnlyInhibitorHeldUntilReleased) {
  LinuxPowerManager power("");
  EXPECT_EQ(inhibitors(), "a(ssssuu) 0\n");
  auto id = power.create(Kind::preventIdleSystemSleep, KeepAwake::systemReason);
  ASSERT_NE(id, 0u);
  std::string held = inhibitors();
  // The match stops after the mode, because the two numbers that end each entry are the user id
  // and the process id, which differ from run to run. The leading count of 1 also rules out a
  // second inhibitor.
  EXPECT_NE(held.find("a(ssssuu) 1 \"idle\" \"Zyno Vivador\" "
                      "\"Zyno Vivador keeps this computer available for your iPhone and iPad\" "
                      "\"block\""),
            std::string::npos)
      << held;

  power.release(id);
  EXPECT_TRUE(noneLeft());
}

TEST_F(LogindTest, DestroyingTheManagerReleasesItsInhibitors) {
  {
    // The inner scope ends the life of both objects before the list is read again. No release is
    // called by hand, so an inhibitor that outlived them would show up in noneLeft().
    LinuxPowerManager power("");
    auto awake = KeepAwake::create(power);
    awake->setAvailable(true);
    // Repeated on purpose: saying available twice must still leave a count of 1, not 2.
    awake->setAvailable(true);
    EXPECT_NE(inhibitors().find("a(ssssuu) 1 "), std::string::npos);
  }
  EXPECT_TRUE(noneLeft());
}

TEST_F(LogindTest, LidAssertionIsALidSwitchInhibitorHeldUntilReleased) {
  LinuxPowerManager power("");
  auto id = power.create(Kind::preventLidSleep, HostController::lidReason);
  ASSERT_NE(id, 0u);
  std::string held = inhibitors();
  EXPECT_NE(held.find("a(ssssuu) 1 \"handle-lid-switch\" \"Zyno Vivador\" "
                      "\"Zyno Vivador Display keeps this laptop working with its lid closed\" "
                      "\"block\""),
            std::string::npos)
      << held;
  power.release(id);
  EXPECT_TRUE(noneLeft());
}

TEST_F(LogindTest, BatteryIsLogindsOwnViewOfThePowerSupply) {
  std::string external;
  ASSERT_EQ(bus_->busctl({"get-property", "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "OnExternalPower"},
                         &external),
            0)
      << external;
  // Checks the form of the reply first. The comparisons below only look for "b false", so an
  // unexpected text would otherwise pass for external power. Either value is accepted, so the test
  // suits machines with and without a battery in use.
  ASSERT_TRUE(external == "b true\n" || external == "b false\n") << external;
  LinuxPowerManager power("");
  EXPECT_EQ(power.onBattery(), external == "b false\n");
  // Asked again on the connection it keeps.
  EXPECT_EQ(power.onBattery(), external == "b false\n");
}

TEST(LinuxPowerManagerTest, WithoutLogindTheLidIsRefusedWithOneLineAndNoBatteryIsSeen) {
  NoBuses none;
  std::vector<std::string> lines;
  LogSink previous = setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  LinuxPowerManager power("");
  EXPECT_EQ(power.create(Kind::preventLidSleep, HostController::lidReason), 0u);
  EXPECT_FALSE(power.onBattery());
  // Put back before the first ASSERT, which returns from the test when it fails. The sink refers
  // to the local `lines` and must not stay installed after that.
  setLogSink(previous);
  // Both calls above found no bus, yet only the refused lid request may log; asking for the
  // battery adds no line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Zyno: the lid inhibitor was refused: no system bus");
}

TEST(LinuxPowerManagerTest, PlasmaHandlesTheLidWhereTheSessionNamesKde) {
  struct Row {
    // Keeps an unset variable (nullopt) apart from one that is set but empty; both are rows of the
    // table.
    std::optional<std::string> desktops;
    PowerManager::LidHandler handler;
  };
  using Handler = PowerManager::LidHandler;
  // KDE counts as a whole entry of the colon-separated list, wherever it stands. "KDEX" is there
  // to fail a plain search for the letters.
  for (const Row& row : std::vector<Row>{{"KDE", Handler::plasma},
                                         {"X-Debian:KDE", Handler::plasma},
                                         {"KDE:X-Test", Handler::plasma},
                                         {"GNOME", Handler::system},
                                         {"ubuntu:GNOME", Handler::system},
                                         {"KDEX", Handler::system},
                                         {"", Handler::system},
                                         {std::nullopt, Handler::system}}) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", row.desktops);
    EXPECT_EQ(LinuxPowerManager("").lidHandler(), row.handler) << row.desktops.value_or("unset");
  }
}

TEST(LinuxPowerManagerTest, WithoutAnyServiceEveryCallStillReturnsQuietly) {
  NoBuses none;
  ScopedEnv display("DISPLAY", std::nullopt);
  LinuxPowerManager power("");
  // The ids are not checked, since the test is about the calls returning. The last release passes
  // a number that create did not hand out here.
  auto a = power.create(Kind::preventIdleSystemSleep, "r");
  auto b = power.create(Kind::preventIdleDisplaySleep, "r");
  power.declareUserActivity("Zyno Vivador");
  power.release(a);
  power.release(b);
  power.release(12345);
}

// The test's own X client watches the saver: with a one-second timeout it comes
// on unless something suspends it.
class XScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start();
    display_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(display_, nullptr);
    int event = 0, error = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(display_, &event, &error));
    // The timeout is in seconds, and 1 is the shortest that still turns the saver on; 0 would
    // disable it.
    XSetScreenSaver(display_, 1, 0, DontPreferBlanking, AllowExposures);
    XResetScreenSaver(display_);
    // Waits until the server has handled the requests above, so the new timeout is in force before
    // a test starts watching.
    XSync(display_, False);
  }
  void TearDown() override {
    // Null when SetUp stopped before or at opening the display, as TearDown still runs then. The
    // connection closes here, before the server_ member is destroyed.
    if (display_) XCloseDisplay(display_);
  }
  int state() {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info);
    int s = info->state;
    XFree(info);
    return s;
  }
  // Waits for the saver to reach `wanted`; returns whether it did.
  bool waitFor(int wanted, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (state() == wanted) return true;
      std::this_thread::sleep_for(50ms);
    }
    return state() == wanted;
  }

  NoBuses noBuses_;
  std::unique_ptr<PrivateXServer> server_;
  Display* display_ = nullptr;
};

TEST_F(XScreenSaverTest, DisplayAssertionSuspendsTheSaverUntilReleased) {
  // Without this first step a saver that never worked would make the suspension check below pass
  // for the wrong reason.
  ASSERT_TRUE(waitFor(ScreenSaverOn, 5s)) << "the saver must come on by itself first";
  LinuxPowerManager power(server_->display());
  power.declareUserActivity("Zyno Vivador");
  EXPECT_TRUE(waitFor(ScreenSaverOff, 2s)) << "user activity resets the saver";

  auto id = power.create(Kind::preventIdleDisplaySleep, KeepAwake::displayReason);
  // Starts the idle time afresh under the assertion. The wait below then lasts 2.5 seconds, well
  // past the one-second timeout, and is expected to use up its whole limit.
  XResetScreenSaver(display_);
  XSync(display_, False);
  EXPECT_FALSE(waitFor(ScreenSaverOn, 2500ms)) << "suspended, the one-second timeout passes";

  power.release(id);
  EXPECT_TRUE(waitFor(ScreenSaverOn, 5s)) << "released, the saver comes on again";
}

}  // namespace
}  // namespace zyno
