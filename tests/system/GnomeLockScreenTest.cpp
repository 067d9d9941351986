// SPDX-License-Identifier: GPL-3.0-or-later
// The lock state and the unlock answer on the real gnome-shell: headless,
// with and without XWayland (HeadlessGnome), on a private system bus where
// FakeLogind gives it a session. gnome-shell offers a lock screen only where
// GDM runs; the real gdm3 runs on that bus too, but opens no
// reauthentication channel, since the real logind knows no session here.
// Pictures of each state go to build/test-artifacts/gnome-lock/.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/ManualQueue.h"
#include "input/ScreenLock.h"
#include "platform/linux/dbus/LinuxSessionLock.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/HeadlessGnome.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeLogind;
using test::PrivateBus;
using test::ScopedEnv;

template <class Pred>
bool waitFor(std::chrono::milliseconds limit, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool hasOwner(const std::string& bus, const char* name) {
  std::string out;
  return test::run({"busctl", "--address=" + bus, "status", name}, &out, 5) == 0;
}

// The error GDM answers a request to check the password of `user`'s
// session with; empty when it opens the channel.
std::string reauthenticationRefusal(const std::string& systemBus, const char* user) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, systemBus.c_str());
  sd_bus_set_bus_client(bus, 1);
  std::string refusal = "no bus";
  if (sd_bus_start(bus) >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus, "org.gnome.DisplayManager", "/org/gnome/DisplayManager/Manager",
                           "org.gnome.DisplayManager.Manager", "OpenReauthenticationChannel",
                           &error, &reply, "s", user);
    refusal = r >= 0 ? "" : (error.name ? error.name : "error");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_flush_close_unref(bus);
  return refusal;
}

// The mean of the red, green and blue levels over the whole picture.
double brightness(const RgbaImage& image) {
  double sum = 0;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
  }
  const size_t count = image.pixels.size() / 4;
  return count ? sum / (3.0 * count) : 0;
}

std::filesystem::path picture(const std::string& name) {
  const fs::path dir = test::sourceDir() / "build" / "test-artifacts" / "gnome-lock";
  fs::create_directories(dir);
  return dir / (name + ".png");
}

class GnomeLockScreenTest : public ::testing::TestWithParam<bool> {
 protected:
  bool xwayland() const { return GetParam(); }
  std::string tag() const { return xwayland() ? "xwayland" : "no-x11"; }

  void startShell(bool withGdm) {
    test::HeadlessGnome::Options options;
    options.xwayland = xwayland();
    options.portal = false;
    options.beforeShell = [&](const PrivateBus& system) {
      logind_ = std::make_unique<FakeLogind>(system.address());
      if (!withGdm) return;
      gdm_ = std::make_unique<test::Child>(
          std::vector<std::string>{"/usr/sbin/gdm3"},
          std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", system.address()}});
      if (!system.waitForName("org.gnome.DisplayManager", 15)) {
        throw std::runtime_error("gdm3 did not start: " + gdm_->errors());
      }
    };
    gnome_ = std::make_unique<test::HeadlessGnome>(options);
    systemEnv_.emplace("DBUS_SYSTEM_BUS_ADDRESS", gnome_->systemBus());
    sessionEnv_.emplace("DBUS_SESSION_BUS_ADDRESS", gnome_->sessionBus());
  }

  // Runs the main queue until `count` callbacks have arrived or time is up.
  void drainUntil(size_t count, std::chrono::milliseconds limit) {
    waitFor(limit, [&] {
      clock_->runUntilIdle();
      return seen_.size() >= count;
    });
    clock_->runUntilIdle();
  }

  // Outlive the shell, which is stopped first.
  std::unique_ptr<FakeLogind> logind_;
  std::unique_ptr<test::Child> gdm_;
  std::unique_ptr<test::HeadlessGnome> gnome_;
  std::optional<ScopedEnv> systemEnv_;
  std::optional<ScopedEnv> sessionEnv_;
  std::shared_ptr<VirtualClock> clock_ = VirtualClock::create();
  ManualQueue main_{clock_, "main"};
  std::vector<bool> seen_;
};

TEST_P(GnomeLockScreenTest, TheDeviceSeesTheShellLockAndUnlockAndIsNotTypedFor) {
  startShell(true);
  ASSERT_TRUE(waitFor(15s, [&] {
    return hasOwner(gnome_->sessionBus(), "org.gnome.Shell.ScreenShield");
  })) << gnome_->log();
  test::LogCapture logs;
  LinuxSessionLock lock(main_);
  EXPECT_FALSE(ScreenLock::isLocked(lock));
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });
  ASSERT_TRUE(gnome_->screenshot(picture("unlocked-" + tag())));

  // The device's lock request: logind asks the session's locker, which is
  // the shell.
  ASSERT_TRUE(lock.lockNow());
  ASSERT_TRUE(logind_->waitForLockedHint(true, 15s)) << gnome_->log();
  drainUntil(1, 5s);
  EXPECT_EQ(seen_, std::vector<bool>{true});
  EXPECT_TRUE(lock.isLocked()) << "what the next welcome says";
  // Its prompt asks GDM to check a password, and GDM refuses what logind
  // does not know as a session: nothing typed could unlock it.
  EXPECT_EQ(reauthenticationRefusal(gnome_->systemBus(), "root"),
            "org.freedesktop.DBus.Error.AccessDenied");
  EXPECT_EQ(
      lock.gnomeLockScreen(),
      (GnomeLockScreen{.gdmReauthentication = true, .loginSession = false, .headless = true}));
  EXPECT_FALSE(lock.canUnlockByTyping());
  EXPECT_TRUE(logs.contains(
      "Zyno: GDM checks a lock screen's password only for a session logind knows, and logind "
      "knows none for this one, so an unlock from the device is answered as failed without "
      "typing"));

  // Locked, the screen fades to black; remote input reaches a headless
  // shell's lock screen and wakes its curtain. (A key would open the prompt,
  // which here asks GDM again and again without end.)
  auto dark = gnome_->screenshot(picture("locked-" + tag()));
  ASSERT_TRUE(dark);
  auto input = gnome_->input();
  double lit = 0;
  EXPECT_TRUE(waitFor(10s,
                      [&] {
                        input->moveTo(100 + seen_.size(), 100);
                        input->moveTo(400, 300);
                        auto woken = gnome_->screenshot(picture("locked-awake-" + tag()));
                        lit = woken ? brightness(*woken) : 0;
                        return lit > brightness(*dark) + 10;
                      }))
      << "dark " << brightness(*dark) << ", after moving the pointer " << lit;
  EXPECT_TRUE(lock.isLocked());

  logind_->send("Unlock");
  ASSERT_TRUE(logind_->waitForLockedHint(false, 15s)) << gnome_->log();
  drainUntil(2, 5s);
  EXPECT_EQ(seen_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(gnome_->screenshot(picture("unlocked-again-" + tag())));
}

TEST_P(GnomeLockScreenTest, WithoutGdmTheShellOffersNoLockScreen) {
  startShell(false);
  LinuxSessionLock lock(main_);
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });
  EXPECT_TRUE(lock.lockNow()) << "logind was asked";
  // The shell, which never made its lock screen, ignores logind's request.
  EXPECT_FALSE(logind_->waitForLockedHint(true, 3s));
  EXPECT_EQ(logind_->setLockedHintCalls(), 0);
  EXPECT_FALSE(hasOwner(gnome_->sessionBus(), "org.gnome.Shell.ScreenShield"));
  drainUntil(1, 200ms);
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_EQ(
      lock.gnomeLockScreen(),
      (GnomeLockScreen{.gdmReauthentication = false, .loginSession = false, .headless = true}));
  EXPECT_FALSE(lock.canUnlockByTyping());
}

INSTANTIATE_TEST_SUITE_P(Shells, GnomeLockScreenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("XWayland") : std::string("NoX11");
                         });

}  // namespace
}  // namespace zyno
