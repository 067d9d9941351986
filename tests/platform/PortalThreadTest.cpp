// SPDX-License-Identifier: GPL-3.0-or-later
// The portal session's thread on a bus with no daemon behind it: the order
// and the thread its commands run on, and a connection that breaks.

#include "platform/linux/portal/PortalThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tests/platform/DaemonlessBus.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

TEST(PortalThreadTest, CommandsRunInOrderOnTheThreadAndStopsLastCommandAfterThem) {
  test::DaemonlessBus bus;
  int broken = 0;
  std::vector<int> order;
  std::vector<bool> onThread;  // written on the thread, read after stop() joined it
  PortalThread thread(bus.get(), [&] { ++broken; });
  EXPECT_FALSE(thread.owned().isCurrent());
  for (int i = 0; i < 3; ++i) {
    thread.post([&, i] {
      order.push_back(i);
      onThread.push_back(thread.owned().isCurrent());
      thread.retire(nullptr);  // allowed here, and a no-op
    });
  }
  thread.stop([&] {
    order.push_back(-1);
    onThread.push_back(thread.owned().isCurrent());
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
  EXPECT_EQ(onThread, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(broken, 0);
}

TEST(PortalThreadTest, ABrokenConnectionIsToldOnceAndCommandsStillRun) {
  test::DaemonlessBus bus;
  std::mutex mutex;
  std::condition_variable changed;
  int broken = 0;
  bool alive = true;
  PortalThread thread(bus.get(), [&] {
    std::lock_guard lock(mutex);
    ++broken;
    changed.notify_all();
  });
  bus.hangUp();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return broken > 0; }));
  }
  bool ran = false;
  thread.post([&] {
    std::lock_guard lock(mutex);
    ran = true;
    alive = thread.busAlive();
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ran; }));
  }
  thread.stop();
  EXPECT_EQ(broken, 1);
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace zyno
