// SPDX-License-Identifier: GPL-3.0-or-later
// The lock state and the unlock answer on the real gnome-shell: headless,
// with and without XWayland, as an unprivileged user in its own
// dbus-run-session, on a private system bus where FakeLogind gives it a
// session. gnome-shell offers a lock screen only where GDM answers; FakeGdm
// answers its version and nothing more, as a GDM that cannot check a
// password. Pictures of each state go to build/test-artifacts/gnome-lock/.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/ManualQueue.h"
#include "input/ScreenLock.h"
#include "platform/linux/dbus/LinuxSessionLock.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeGdm;
using test::FakeLogind;
using test::PrivateBus;
using test::ScopedEnv;

constexpr const char* kUser = "zyno-wayland";

// The unprivileged user the Wayland tests share, made once on this machine
// (useradd refuses while another holds /etc/passwd's lock).
passwd ensureUser() {
  const int lock = ::open("/tmp/zyno-wayland-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string output;
  if (!::getpwnam(kUser)) {
    test::run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser},
              &output);
  }
  if (lock >= 0) ::close(lock);
  passwd* p = ::getpwnam(kUser);
  if (!p) throw std::runtime_error("useradd failed: " + output);
  return *p;
}

template <class Pred>
bool waitFor(std::chrono::milliseconds limit, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// gnome-shell --headless --wayland --virtual-monitor 1280x720 in its own
// dbus-run-session, whose bus also lets the test (root) in.
class HeadlessShell {
 public:
  HeadlessShell(const std::string& systemBus, bool xwayland) {
    const passwd user = ensureUser();
    const fs::path dir = dir_.path();
    fs::create_directories(dir / "home");
    for (const fs::path& p : {dir, dir / "home"}) {
      if (::chown(p.c_str(), user.pw_uid, user.pw_gid) != 0) {
        throw std::runtime_error("chown of the shell's folders failed");
      }
    }
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    // The system bus's folder is the test's own; the shell's user only needs
    // to reach the socket in it.
    const fs::path systemSocket = systemBus.substr(std::string("unix:path=").size());
    fs::permissions(systemSocket.parent_path(), fs::perms::others_exec, fs::perm_options::add);
    std::ofstream(dir / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n"
        << "  <listen>unix:dir=" << dir.string() << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n  <standard_session_servicedirs/>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n    <allow user=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
    std::string shell = "exec gnome-shell --headless --wayland --virtual-monitor 1280x720";
    if (!xwayland) shell += " --no-x11";
    // The shell's own process id (sh execs it) and its bus, for the test.
    const std::string script =
        "echo $$ > '" + (dir / "pid").string() + "'; echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" +
        (dir / "address.new").string() + "'; mv '" + (dir / "address.new").string() + "' '" +
        (dir / "address").string() + "'; " + shell;
    const std::string u = kUser;
    child_ = std::make_unique<test::Child>(
        std::vector<std::string>{"setpriv", "--reuid=" + u, "--regid=" + u, "--init-groups",
                                 "--pdeathsig=KILL", "dbus-run-session",
                                 "--config-file=" + (dir / "session.conf").string(), "--", "sh",
                                 "-c", script},
        std::map<std::string, std::string>{{"HOME", (dir / "home").string()},
                                           {"XDG_RUNTIME_DIR", dir.string()},
                                           {"DBUS_SYSTEM_BUS_ADDRESS", systemBus},
                                           {"XDG_SESSION_ID", FakeLogind::sessionId},
                                           {"XDG_SESSION_TYPE", "wayland"},
                                           {"XDG_CURRENT_DESKTOP", "GNOME"},
                                           // Its settings stay in memory.
                                           {"GSETTINGS_BACKEND", "memory"},
                                           {"WAYLAND_DISPLAY", ""},
                                           {"DISPLAY", ""}});
    const bool up = waitFor(30s, [&] {
      if (!child_->running()) return false;
      if (!fs::exists(dir / "address")) return false;
      address_ = slurp(dir / "address");
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
      // Its services come up before it has the session and takes requests.
      return log().find("GNOME Shell started") != std::string::npos && hasOwner("org.gnome.Shell");
    });
    if (!up) throw std::runtime_error("gnome-shell did not start: " + log());
    shellPid_ = std::stoi(slurp(dir / "pid"));
  }

  ~HeadlessShell() {
    // Ended first, so that dbus-run-session closes its bus and leaves.
    if (shellPid_ > 0 && ::kill(shellPid_, SIGTERM) == 0) {
      const fs::path proc = "/proc/" + std::to_string(shellPid_);
      if (!waitFor(5s, [&] { return !fs::exists(proc); })) ::kill(shellPid_, SIGKILL);
    }
    if (child_) child_->wait(5);
    child_.reset();
  }

  const std::string& sessionBus() const { return address_; }
  std::string log() const { return child_ ? child_->output() + child_->errors() : ""; }

  bool hasOwner(const char* name) const {
    std::string out;
    return test::run({"busctl", "--address=" + address_, "status", name}, &out, 5) == 0;
  }

  // gnome-shell draws its screen into `png`. It takes screenshots only for
  // the programs it trusts, so the caller holds one of their names.
  bool screenshot(const std::string& name) const {
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address_.c_str());
    sd_bus_set_bus_client(bus, 1);
    bool ok = false;
    const fs::path inside = dir_.path() / (name + ".png");
    if (sd_bus_start(bus) >= 0 && sd_bus_request_name(bus, "org.gnome.Screenshot", 0) >= 0) {
      sd_bus_message* reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      int success = 0;
      const char* used = nullptr;
      if (sd_bus_call_method(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                             "org.gnome.Shell.Screenshot", "Screenshot", &error, &reply, "bbs", 0,
                             0, inside.c_str()) >= 0 &&
          sd_bus_message_read(reply, "bs", &success, &used) >= 0) {
        ok = success != 0;
      }
      sd_bus_message_unref(reply);
      sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    if (!ok) return false;
    const fs::path out = test::sourceDir() / "build" / "test-artifacts" / "gnome-lock";
    fs::create_directories(out);
    fs::copy_file(inside, out / (name + ".png"), fs::copy_options::overwrite_existing);
    return fs::file_size(out / (name + ".png")) > 0;
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<test::Child> child_;
  std::string address_;
  pid_t shellPid_ = -1;
};

class GnomeLockScreenTest : public ::testing::TestWithParam<bool> {
 protected:
  bool xwayland() const { return GetParam(); }
  std::string tag() const { return xwayland() ? "xwayland" : "no-x11"; }

  void startShell() {
    shell_ = std::make_unique<HeadlessShell>(system_.address(), xwayland());
    session_.emplace("DBUS_SESSION_BUS_ADDRESS", shell_->sessionBus());
  }

  // Runs the main queue until `count` callbacks have arrived or time is up.
  void drainUntil(size_t count, std::chrono::milliseconds limit) {
    waitFor(limit, [&] {
      clock_->runUntilIdle();
      return seen_.size() >= count;
    });
    clock_->runUntilIdle();
  }

  PrivateBus system_{PrivateBus::Type::system};
  ScopedEnv systemEnv_{"DBUS_SYSTEM_BUS_ADDRESS", system_.address()};
  ScopedEnv sessionId_{"XDG_SESSION_ID", std::string(FakeLogind::sessionId)};
  FakeLogind logind_{system_.address()};
  std::unique_ptr<HeadlessShell> shell_;
  std::optional<ScopedEnv> session_;
  std::shared_ptr<VirtualClock> clock_ = VirtualClock::create();
  ManualQueue main_{clock_, "main"};
  std::vector<bool> seen_;
};

TEST_P(GnomeLockScreenTest, TheDeviceSeesTheShellLockAndUnlockAndIsNotTypedFor) {
  FakeGdm gdm(system_.address());
  startShell();
  ASSERT_TRUE(waitFor(15s, [&] { return shell_->hasOwner("org.gnome.Shell.ScreenShield"); }))
      << shell_->log();
  test::LogCapture logs;
  {
    LinuxSessionLock lock(main_);
    EXPECT_FALSE(ScreenLock::isLocked(lock));
    auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });
    EXPECT_TRUE(shell_->screenshot("unlocked-" + tag()));

    // The device's lock request: logind asks the session's locker, which is
    // the shell.
    ASSERT_TRUE(lock.lockNow());
    ASSERT_TRUE(logind_.waitForLockedHint(true, 15s)) << shell_->log();
    drainUntil(1, 5s);
    EXPECT_EQ(seen_, std::vector<bool>{true});
    EXPECT_TRUE(lock.isLocked()) << "what the next welcome says";
    // Its prompt asks GDM to check a password, and this one cannot.
    EXPECT_FALSE(lock.canUnlockByTyping());
    EXPECT_TRUE(logs.contains(
        "Zyno: GNOME's lock screen checks a password only through GDM, which does not run "
        "here, so an unlock from the device is answered as failed without typing"));
    EXPECT_TRUE(shell_->screenshot("locked-" + tag()));

    logind_.send("Unlock");
    ASSERT_TRUE(logind_.waitForLockedHint(false, 15s)) << shell_->log();
    drainUntil(2, 5s);
    EXPECT_EQ(seen_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(lock.isLocked());
  }
}

TEST_P(GnomeLockScreenTest, WithoutGdmTheShellOffersNoLockScreen) {
  startShell();
  LinuxSessionLock lock(main_);
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });
  EXPECT_TRUE(lock.lockNow()) << "logind was asked";
  // The shell, which never made its lock screen, ignores logind's request.
  EXPECT_FALSE(logind_.waitForLockedHint(true, 3s));
  EXPECT_EQ(logind_.setLockedHintCalls(), 0);
  EXPECT_FALSE(shell_->hasOwner("org.gnome.Shell.ScreenShield"));
  drainUntil(1, 200ms);
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_FALSE(lock.canUnlockByTyping());
}

INSTANTIATE_TEST_SUITE_P(Shells, GnomeLockScreenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("XWayland") : std::string("NoX11");
                         });

}  // namespace
}  // namespace zyno
