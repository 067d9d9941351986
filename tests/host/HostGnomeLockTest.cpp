// SPDX-License-Identifier: GPL-3.0-or-later
// What a device sees of GNOME's lock screen: the host on the fake platform
// but for its session lock, which is the real one, reading the real headless
// gnome-shell (HeadlessGnome) with the real gdm3 and FakeLogind on its
// private system bus.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/linux/dbus/LinuxSessionLock.h"
#include "tests/host/HostFixture.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/HeadlessGnome.h"
#include "tests/support/PrivateBus.h"

namespace zyno::test {
namespace {

using namespace std::chrono_literals;

struct HostGnomeLockTest : HostFixture {
  HostGnomeLockTest() {
    HeadlessGnome::Options options;
    options.portal = false;
    options.beforeShell = [&](const PrivateBus& system) {
      logind = std::make_unique<FakeLogind>(system.address());
      gdm = std::make_unique<Child>(
          std::vector<std::string>{"/usr/sbin/gdm3"},
          std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}});
      if (!system.waitForName("org.gnome.DisplayManager", 15)) {
        throw std::runtime_error("gdm3 did not start: " + gdm->errors());
      }
    };
    gnome = std::make_unique<HeadlessGnome>(options);
    systemEnv.emplace("DBUS_SYSTEM_BUS_ADDRESS", gnome->systemBus());
    sessionEnv.emplace("DBUS_SESSION_BUS_ADDRESS", gnome->sessionBus());
    // The shell offers its lock screen once it has found GDM.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string out;
    while (run({"busctl", "--address=" + gnome->sessionBus(), "status",
                "org.gnome.Shell.ScreenShield"},
               &out, 5) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("gnome-shell offers no lock screen: " + gnome->log());
      }
      std::this_thread::sleep_for(100ms);
    }
    gnomeLock.emplace(*mainQueue);
  }
  // The controller holds observations of the lock, which goes first.
  ~HostGnomeLockTest() override { stopHost(); }

  void startOnGnome() {
    controller = onMain([&] {
      return HostController::create(
          HostPlatform{mainQueue,  netQueue,   captureQueue,    tasks,      defaults,   secrets,
                       loginItem,  systemInfo, interfaces,      power,      *gnomeLock, privacy,
                       pasteboard, listeners,  advertiser,      displays,   capture,    encoders,
                       events,     cursor,     virtualDisplays, wakeSignals});
    });
    clock->runUntilIdle();
  }

  // Runs the queues until `done` or time is up: the shell answers in its own
  // time, and its signals reach the main queue from the lock's watcher.
  template <class Pred>
  bool runUntil(Pred done, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      clock->runUntilIdle();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::unique_ptr<FakeLogind> logind;
  std::unique_ptr<Child> gdm;
  std::unique_ptr<HeadlessGnome> gnome;
  std::optional<ScopedEnv> systemEnv;
  std::optional<ScopedEnv> sessionEnv;
  std::optional<LinuxSessionLock> gnomeLock;
};

TEST_F(HostGnomeLockTest, TheDeviceIsToldOfTheLockAndItsUnlockFailsAtOnceWithoutAKey) {
  startOnGnome();
  auto phone = connectAndGreet();
  ASSERT_EQ(phone->messagesOf<msg::Welcome>().size(), 1u);
  EXPECT_EQ(phone->messagesOf<msg::Welcome>()[0].value.screenLocked, false);

  phone->send(msg::LockScreen{});
  ASSERT_TRUE(runUntil([&] { return !phone->messagesOf<msg::ScreenLocked>().empty(); }))
      << gnome->log();
  EXPECT_EQ(phone->messagesOf<msg::ScreenLocked>(),
            std::vector<msg::ScreenLocked>{msg::ScreenLocked{true}});
  EXPECT_EQ(phone->messagesOf<msg::Done>(), std::vector<msg::Done>{msg::Done{"locked"}});

  // A device that comes now is welcomed with the lock.
  auto tablet = connectAndGreet("Tablet");
  ASSERT_EQ(tablet->messagesOf<msg::Welcome>().size(), 1u);
  EXPECT_EQ(tablet->messagesOf<msg::Welcome>()[0].value.screenLocked, true);

  events->events.clear();
  tablet->send(msg::Unlock{"secret"});
  clock->runUntilIdle();
  EXPECT_EQ(tablet->messagesOf<msg::Done>(), std::vector<msg::Done>{msg::Done{"unlockFailed"}});
  clock->advance(seconds(10));
  EXPECT_TRUE(events->events.empty()) << "nothing pressed on a lock screen that cannot check";
  EXPECT_EQ(logged("Zyno: GDM checks a lock screen's password only for a session logind knows"), 1);

  // Unlocked at the computer (here by logind), the device is told so.
  logind->send("Unlock");
  ASSERT_TRUE(runUntil([&] { return tablet->messagesOf<msg::ScreenLocked>().size() == 1; }))
      << gnome->log();
  EXPECT_EQ(tablet->messagesOf<msg::ScreenLocked>(),
            std::vector<msg::ScreenLocked>{msg::ScreenLocked{false}});
}

}  // namespace
}  // namespace zyno::test
