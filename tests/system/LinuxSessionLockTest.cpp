// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxSessionLock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/ManualQueue.h"
#include "input/ScreenLock.h"
#include "platform/linux/EventFd.h"
#include "tests/support/DirectSignal.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FakeLogind;
using test::PrivateBus;
using test::ScopedEnv;

// Where a screen saver serves: the freedesktop one, or gnome-shell's own.
struct ScreenSaverService {
  // The three are kept apart because they need not match: the freedesktop saver uses one string as
  // both bus name and interface, while the GNOME one owns a name that differs from its interface.
  const char* name;
  const char* path;
  const char* interface;
};
constexpr ScreenSaverService freedesktopSaver{
    "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"};
constexpr ScreenSaverService gnomeSaver{"org.gnome.Shell.ScreenShield", "/org/gnome/ScreenSaver",
                                        "org.gnome.ScreenSaver"};

// A screen saver service of the test's own: GetActive and the ActiveChanged
// signal, served on its own thread.
class FakeScreenSaver {
 public:
  // Connects, registers the object and only then asks for the name, so a client that sees the name
  // owned also finds the object behind it. A failed start or a name already taken throws, which
  // ends the test at once.
  explicit FakeScreenSaver(const std::string& address,
                           ScreenSaverService service = freedesktopSaver)
      : service_(service) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) throw std::runtime_error("cannot reach the test bus");
    sd_bus_add_object_vtable(bus_, nullptr, service.path, service.interface, vtable, this);
    if (sd_bus_request_name(bus_, service.name, 0) < 0) {
      throw std::runtime_error("cannot own the screen saver name");
    }
    // Started last, because an sd-bus connection must not be used from two threads at a time. From
    // here on serve() drives it, and other threads go through the atomics and poke().
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeScreenSaver() {
    // Set before the poke, so the loop that wakes up sees it. The thread is joined before the
    // connection it uses is closed.
    stop_ = true;
    poke();
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }
  // Changes the state and announces it (also when it is unchanged); returns
  // once the announcement is on its way, so announcements keep their order.
  void set(bool active) {
    // Stored before the counter goes up, so the serving thread reads the new state when it sees
    // the pending signal. The wait below holds back the next set() until then; otherwise two quick
    // changes could both be announced with the later value.
    active_ = active;
    ++pendingSignals_;
    poke();
    while (pendingSignals_ > 0) std::this_thread::sleep_for(1ms);
  }
  sd_bus* bus() const { return bus_; }
  int lockCalls() const { return lockCalls_.load(); }

 private:
  // `self` is the pointer given when the vtable was registered. The D-Bus type "b" is read as an
  // int from the variable arguments, hence the explicit 1 or 0.
  static int getActive(sd_bus_message* m, void* self, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b",
                                      static_cast<FakeScreenSaver*>(self)->active_.load() ? 1 : 0);
  }
  static int lock(sd_bus_message* m, void* self, sd_bus_error*) {
    ++static_cast<FakeScreenSaver*>(self)->lockCalls_;
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetActive", "", "b", getActive, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Lock", "", "", lock, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("ActiveChanged", "b", 0),
      SD_BUS_VTABLE_END,
  };
  // Wakes serve() out of its poll, so a change or a stop does not have to wait for the poll's
  // timeout.
  void poke() { wake_.notify(); }
  void serve() {
    while (!stop_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      // Drained before the counter is read. A poke that comes in after this point leaves the
      // descriptor readable, so the next poll returns at once and the signal is not left waiting.
      wake_.drain();
      while (pendingSignals_ > 0) {
        sd_bus_emit_signal(bus_, service_.path, service_.interface, "ActiveChanged", "b",
                           active_.load() ? 1 : 0);
        // Flushed before the counter drops, because set() returns as soon as it sees zero and
        // promises that the signal has been sent.
        sd_bus_flush(bus_);
        --pendingSignals_;
      }
      // Waits for bus traffic or a poke, whichever comes first, and for 200 ms at most. The
      // results are not looked at, since each round handles both sources anyway.
      pollfd fds[] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                      {wake_.fd(), POLLIN, 0}};
      ::poll(fds, 2, 200);
    }
  }

  ScreenSaverService service_;
  sd_bus* bus_ = nullptr;
  EventFd wake_;
  std::atomic<bool> active_{false};
  std::atomic<int> lockCalls_{0};
  std::atomic<int> pendingSignals_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A connection of its own that sends, as anyone may, to each other one alone.
class Stranger {
 public:
  explicit Stranger(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) throw std::runtime_error("cannot reach the test bus");
  }
  ~Stranger() { sd_bus_flush_close_unref(bus_); }
  // `body` appends the signal's arguments; the default appends none, which suits signals such as
  // logind's Lock.
  void send(
      const char* path, const char* interface, const char* member,
      const std::function<void(sd_bus_message*)>& body = [](sd_bus_message*) {}) {
    test::signalEachOther(bus_, path, interface, member, body);
  }

 private:
  sd_bus* bus_ = nullptr;
};

// Reports reach the test through main_, which runs only when a test runs it, so seen_ is filled on
// the test's own thread and needs no lock. The system bus is a dead path unless a test sets its
// own.
class SessionLockTest : public ::testing::Test {
 protected:
  // Runs the main queue until `count` callbacks have arrived or time is up.
  void drainUntil(size_t count, std::chrono::milliseconds limit = 5000ms) {
    // Real time, not clock_, because the services and the observer work on real threads that the
    // virtual clock does not move.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen_.size() < count && std::chrono::steady_clock::now() < deadline) {
      clock_->runUntilIdle();
      std::this_thread::sleep_for(5ms);
    }
    // Picks up what was queued during the last sleep. It also runs callbacks beyond `count`, so a
    // surplus report lands in seen_ and fails the comparison that follows.
    clock_->runUntilIdle();
  }

  test::TempDir dir_;
  ScopedEnv system_{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_.path() / "none").string()};
  std::shared_ptr<VirtualClock> clock_ = VirtualClock::create();
  // Built from clock_, which must therefore be declared before it.
  ManualQueue main_{clock_, "main"};
  std::vector<bool> seen_;
};

TEST_F(SessionLockTest, WithNoServiceTheSessionIsUnlockedAndNothingIsReported) {
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "none").string());
  ScopedEnv path("PATH", dir_.path().string());  // no xdg-screensaver here
  LinuxSessionLock lock(main_);
  EXPECT_FALSE(ScreenLock::isLocked(lock));
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });
  // No report is expected, so this uses up its full 300 ms, giving a wrong one time to arrive.
  drainUntil(1, 300ms);
  EXPECT_TRUE(seen_.empty());
  EXPECT_FALSE(lock.lockNow()) << "no logind session and no xdg-screensaver: nothing tried";
  EXPECT_EQ(lock.gnomeLockScreen(), std::nullopt);
  EXPECT_TRUE(lock.canUnlockByTyping()) << "not GNOME: what is typed is taken to be checked";
}

TEST_F(SessionLockTest, FollowsTheScreenSaverServiceAndReportsEachChangeOnceOnTheMainQueue) {
  for (const ScreenSaverService& service : {freedesktopSaver, gnomeSaver}) {
    SCOPED_TRACE(service.name);
    // The fixture lives through both rounds of the loop, so reports from the first service must
    // not count for the second.
    seen_.clear();
    PrivateBus bus(PrivateBus::Type::session);
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeScreenSaver saver(bus.address(), service);
    LinuxSessionLock lock(main_);
    EXPECT_FALSE(lock.isLocked());

    auto tokens = ScreenLock::observe(lock, [&](bool locked) {
      EXPECT_TRUE(main_.isCurrent());
      seen_.push_back(locked);
    });
    saver.set(true);
    saver.set(true);  // a repeated announcement is not a change
    drainUntil(1);
    EXPECT_EQ(seen_, std::vector<bool>{true});

    // isLocked from another thread than the one observing.
    bool lockedElsewhere = false;
    // Joined at once, so the result is written before it is read below.
    std::thread([&] { lockedElsewhere = lock.isLocked(); }).join();
    EXPECT_TRUE(lockedElsewhere);

    saver.set(false);
    drainUntil(2);
    EXPECT_EQ(seen_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(lock.isLocked());

    tokens.clear();
    saver.set(true);
    // With no report to wait for, a fixed pause lets the signal arrive before the queue is run for
    // the last time.
    std::this_thread::sleep_for(200ms);
    clock_->runUntilIdle();
    EXPECT_EQ(seen_.size(), 2u) << "no callbacks once the tokens are gone";
  }
}

// The number in the bus's unique name of a new connection: the bus counts
// every connection it accepts.
unsigned connectionsSoFar(const std::string& address) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  unsigned serial = 0;
  const char* name = nullptr;
  if (sd_bus_start(bus) >= 0 && sd_bus_get_unique_name(bus, &name) >= 0 && name) {
    // A unique name such as ":1.42" gives 42. If the connection fails, the result stays 0.
    std::sscanf(name, ":1.%u", &serial);
  }
  sd_bus_flush_close_unref(bus);
  return serial;
}

TEST_F(SessionLockTest, ReadingTheStateAgainAndAgainKeepsOneConnection) {
  PrivateBus bus(PrivateBus::Type::session);
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  FakeScreenSaver saver(bus.address());
  LinuxSessionLock lock(main_);
  saver.set(true);
  // This first read lets the lock open whatever connection it keeps, before the count is taken.
  EXPECT_TRUE(lock.isLocked());
  const unsigned before = connectionsSoFar(bus.address());
  for (int i = 0; i < 20; ++i) {
    std::thread([&] { EXPECT_TRUE(lock.isLocked()); }).join();
  }
  // If `before` is 7, the second count must be 8. A new connection for each of the 20 reads would
  // make it 28. Each read also runs on a fresh thread, so a connection kept per thread would show
  // as well.
  EXPECT_EQ(connectionsSoFar(bus.address()), before + 1) << "only the count's own connection";
}

TEST_F(SessionLockTest, AScreenSaverSignalSentDirectlyCountsOnlyFromTheScreenSaver) {
  PrivateBus bus(PrivateBus::Type::session);
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  FakeScreenSaver saver(bus.address());
  LinuxSessionLock lock(main_);
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });

  // Addressed to the host, a signal passes its match rule whoever sent it,
  // in either screen saver's name.
  Stranger stranger(bus.address());
  // Both forged signals say locked, the opposite of the real state, so accepting either would put
  // an early true into seen_.
  for (const ScreenSaverService& service : {freedesktopSaver, gnomeSaver}) {
    stranger.send(service.path, service.interface, "ActiveChanged",
                  [](sd_bus_message* m) { EXPECT_GE(sd_bus_message_append(m, "b", 1), 0); });
  }
  // The saver's own, sent after the stranger's was routed: unlocked still,
  // then locked.
  saver.set(false);
  saver.set(true);
  drainUntil(1);
  // drainUntil returns after the first report, so this pause gives later ones the chance to show
  // up before the exact comparison.
  std::this_thread::sleep_for(50ms);
  clock_->runUntilIdle();
  EXPECT_EQ(seen_, std::vector<bool>{true});
}

TEST_F(SessionLockTest, ASessionLockSentDirectlyCountsOnlyFromLogind) {
  // With no session bus there is no screen saver to report anything, so what seen_ holds comes
  // from the system bus alone.
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "none").string());
  PrivateBus bus(PrivateBus::Type::system);
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  FakeLogind logind(bus.address());
  LinuxSessionLock lock(main_);
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen_.push_back(locked); });

  Stranger(bus.address()).send(FakeLogind::sessionPath, "org.freedesktop.login1.Session", "Lock");
  // logind's own, sent after the stranger's was routed.
  logind.send("Unlock");
  logind.send("Lock");
  drainUntil(1);
  std::this_thread::sleep_for(50ms);
  clock_->runUntilIdle();
  EXPECT_EQ(seen_, std::vector<bool>{true});
}

TEST_F(SessionLockTest, LockNowWithoutALogindSessionAsksGnomesScreenSaver) {
  PrivateBus bus(PrivateBus::Type::session);
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv path("PATH", dir_.path().string());  // no xdg-screensaver here
  FakeScreenSaver saver(bus.address(), gnomeSaver);
  LinuxSessionLock lock(main_);
  // The system bus is a dead path and PATH holds no helper, so the saver is the one way left to
  // lock. The call is then counted on the saver's thread, which is why the test polls for it.
  EXPECT_TRUE(lock.lockNow());
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (saver.lockCalls() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(saver.lockCalls(), 1);
}

TEST_F(SessionLockTest, LockNowFallsBackToXdgScreensaver) {
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "none").string());
  ScopedEnv path("PATH", dir_.path().string());
  fs::path marker = dir_.path() / "asked";
  fs::path script = dir_.path() / "xdg-screensaver";
  // Stands in for the real helper and writes its arguments to the marker file, which shows both
  // that it ran and what it was asked.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  LinuxSessionLock lock(main_);
  EXPECT_TRUE(lock.lockNow());
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(marker);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "lock");
}

TEST_F(SessionLockTest, TheScreensaverHelperStartsWithDefaultSignals) {
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "none").string());
  ScopedEnv path("PATH", dir_.path().string());
  fs::path marker = dir_.path() / "signals";
  // The script copies the blocked and ignored signal masks from its own /proc status. The kernel
  // lists SigBlk before SigIgn, so the marker holds those two lines in that order and then "end".
  fs::path script = dir_.path() / "xdg-screensaver";
  // Only shell built-ins: PATH holds nothing else.
  std::ofstream(script) << "#!/bin/sh\nwhile read -r name value; do case $name in "
                        << "SigIgn:|SigBlk:) echo \"$name $value\";; esac; done < /proc/$$/status"
                        << " > '" << marker.string() << "'\necho end >> '" << marker.string()
                        << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  // As the host runs: SIGPIPE ignored, the stop signals blocked.
  struct sigaction before {};
  ::sigaction(SIGPIPE, nullptr, &before);
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked signals and ignored dispositions both survive fork and exec, so the helper would
  // inherit them if the lock did not reset them when it starts it.
  sigset_t stop, mask;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stop, &mask);
  LinuxSessionLock lock(main_);
  // Kept in a variable and asserted only after the signal state is restored, since a failing
  // ASSERT returns and would leave SIGTERM blocked for the tests that follow.
  const bool spawned = lock.lockNow();
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(spawned);

  std::vector<std::string> lines;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Reads the whole file again each round until the closing "end" is there, so a half-written
  // marker is not judged.
  while ((lines.empty() || lines.back() != "end") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(marker);
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u);
  // Skips the eight characters of "SigBlk: " or "SigIgn: " and reads the rest as hexadecimal.
  // Signal n is bit n - 1: SIGTERM is 15, so its bit is 0x4000, and SIGPIPE is 13, so its bit is
  // 0x1000.
  auto bits = [&](const std::string& line) { return std::stoull(line.substr(8), nullptr, 16); };
  EXPECT_EQ(bits(lines[0]) & (1ULL << (SIGTERM - 1)), 0u) << lines[0];
  EXPECT_EQ(bits(lines[1]) & (1ULL << (SIGPIPE - 1)), 0u) << lines[1];
}

TEST(GnomeLockScreen, TypingUnlocksOnlyAHeadlessShellWhoseGdmChecksPasswordsForIt) {
  struct Case {
    GnomeLockScreen gnome;
    bool typable;
  };
  // Takes the one combination that works, then turns off each condition in turn, so each is shown
  // to be needed by itself. The last row has none of them set.
  const Case cases[] = {
      {{.gdmReauthentication = true, .loginSession = true, .headless = true}, true},
      // gnome-shell stops remote desktop sessions while it is locked.
      {{.gdmReauthentication = true, .loginSession = true, .headless = false}, false},
      {{.gdmReauthentication = true, .loginSession = false, .headless = true}, false},
      {{.gdmReauthentication = false, .loginSession = true, .headless = true}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gdm " << c.gnome.gdmReauthentication << " session "
                                    << c.gnome.loginSession << " headless " << c.gnome.headless);
    EXPECT_EQ(!whyTypingCannotUnlock(c.gnome).has_value(), c.typable);
  }
  // Each cause says itself.
  const GnomeLockScreen noGdm{.loginSession = true, .headless = true};
  // Like its neighbours, this value lacks just one condition, so the reason returned can only be
  // about that one.
  const GnomeLockScreen noSession{.gdmReauthentication = true, .headless = true};
  const GnomeLockScreen shown{.gdmReauthentication = true, .loginSession = true};
  // Three pairs cover all three reasons, so no two causes share a text. Dereferencing relies on a
  // reason being present, as the table above has checked for the same values.
  EXPECT_NE(*whyTypingCannotUnlock(noGdm), *whyTypingCannotUnlock(noSession));
  EXPECT_NE(*whyTypingCannotUnlock(noSession), *whyTypingCannotUnlock(shown));
  EXPECT_NE(*whyTypingCannotUnlock(noGdm), *whyTypingCannotUnlock(shown));
}

}  // namespace
}  // namespace zyno
