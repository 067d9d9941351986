// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxWakeSignals.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/AsioQueue.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/DirectSignal.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

// A connection to the test's system bus that can speak as logind (once it
// owns the name) or as anyone else.
class BusPeer {
 public:
  BusPeer(const std::string& address, bool asLogind) {
    EXPECT_GE(sd_bus_new(&bus_), 0);
    EXPECT_GE(sd_bus_set_address(bus_, address.c_str()), 0);
    EXPECT_GE(sd_bus_set_bus_client(bus_, 1), 0);
    EXPECT_GE(sd_bus_start(bus_), 0);
    if (asLogind) {
      EXPECT_GE(sd_bus_request_name(bus_, "org.freedesktop.login1", 0), 0);
    }
  }
  ~BusPeer() { sd_bus_flush_close_unref(bus_); }

  // Broadcast, or with `direct` sent to each other connection alone.
  void prepareForSleep(bool sleeping, bool direct = false) {
    if (direct) {
      test::signalEachOther(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", [&](sd_bus_message* m) {
                              EXPECT_GE(sd_bus_message_append(m, "b", sleeping ? 1 : 0), 0);
                            });
      return;
    }
    EXPECT_GE(sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 "PrepareForSleep", "b", sleeping ? 1 : 0),
              0);
    // A call the daemon answers only after it has routed what came before.
    sd_bus_message* reply = nullptr;
    EXPECT_GE(sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
              0);
    sd_bus_message_unref(reply);
  }

 private:
  sd_bus* bus_ = nullptr;
};

class WakeCounter {
 public:
  void bump() { ++count_; }
  int count() const { return count_.load(); }
  bool waitFor(int atLeast, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count_.load() < atLeast) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  std::atomic<int> count_{0};
};

class LinuxWakeSignalsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    signals.reset();
    queue->shutdown();
  }
  int xset(std::vector<std::string> args) {
    args.insert(args.begin(), {"xset", "-display", server->display()});
    return test::run(args, nullptr, 20);
  }

  test::PrivateBus bus{test::PrivateBus::Type::system};
  test::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
  std::unique_ptr<PrivateXServer> server = PrivateXServer::start();
  std::shared_ptr<AsioQueue> queue = AsioQueue::create("main");
  std::unique_ptr<LinuxWakeSignals> signals =
      std::make_unique<LinuxWakeSignals>(*queue, server->display());
  WakeCounter wakes;
};

TEST_F(LinuxWakeSignalsTest, ResumeFromLogindIsAWakeAndNothingElseOnTheBusIs) {
  std::atomic<bool> onQueue{true};
  auto token = signals->observe([&] {
    if (!queue->isCurrent()) onQueue = false;
    wakes.bump();
  });
  BusPeer logind(bus.address(), true);
  BusPeer stranger(bus.address(), false);

  stranger.prepareForSleep(false);  // not logind: no one's resume
  logind.prepareForSleep(true);     // going to sleep, not waking
  logind.prepareForSleep(false);
  ASSERT_TRUE(wakes.waitFor(1, 5s));
  logind.prepareForSleep(false);
  ASSERT_TRUE(wakes.waitFor(2, 5s));
  // Everything above was routed before the second resume, so a wrong wake
  // would have arrived by now.
  queue->post([] {});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wakes.count(), 2);
  EXPECT_TRUE(onQueue);
}

TEST_F(LinuxWakeSignalsTest, AResumeSentDirectlyCountsOnlyFromLogind) {
  auto token = signals->observe([&] { wakes.bump(); });
  BusPeer logind(bus.address(), true);
  BusPeer stranger(bus.address(), false);

  // Addressed to the host, a signal passes its match rule whoever sent it.
  stranger.prepareForSleep(false, true);
  logind.prepareForSleep(false, true);
  ASSERT_TRUE(wakes.waitFor(1, 5s));
  // The stranger's went first on the same daemon, so it would be here.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wakes.count(), 1);
}

TEST_F(LinuxWakeSignalsTest, TheScreenSaverTurningOffIsAWakeAndDroppedObserversHearNothing) {
  auto token = signals->observe([&] { wakes.bump(); });
  WakeCounter other;
  auto dropped = signals->observe([&] { other.bump(); });
  dropped.reset();

  ASSERT_EQ(xset({"s", "activate"}), 0);  // on: no wake
  ASSERT_EQ(xset({"s", "reset"}), 0);     // off again
  ASSERT_TRUE(wakes.waitFor(1, 5s));
  ASSERT_EQ(xset({"s", "activate"}), 0);
  ASSERT_EQ(xset({"s", "reset"}), 0);
  ASSERT_TRUE(wakes.waitFor(2, 5s));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wakes.count(), 2);
  EXPECT_EQ(other.count(), 0);
}

TEST(LinuxWakeSignalsNoBusTest, StillReportsTheScreenSaverWithoutASystemBus) {
  test::TempDir dir;
  test::ScopedEnv systemBus{"DBUS_SYSTEM_BUS_ADDRESS",
                            "unix:path=" + (dir.path() / "nobody").string()};
  auto server = PrivateXServer::start();
  auto queue = AsioQueue::create("main");
  WakeCounter wakes;
  {
    LinuxWakeSignals signals(*queue, server->display());
    auto token = signals.observe([&] { wakes.bump(); });
    std::string out;
    ASSERT_EQ(test::run({"xset", "-display", server->display(), "s", "activate"}, &out, 20), 0);
    ASSERT_EQ(test::run({"xset", "-display", server->display(), "s", "reset"}, &out, 20), 0);
    EXPECT_TRUE(wakes.waitFor(1, 5s));
  }
  queue->shutdown();
}

}  // namespace
}  // namespace zyno
