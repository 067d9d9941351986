// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/Guarded.h"

namespace zyno {
namespace {

// Checks the pieces that queues rest on: a task that runs at most once or is cancelled, a value
// changed only under its lock, and the conversion of fractional seconds. A cancel that comes after
// the run has no effect, so cancelled() stays false here.
TEST(DelayedTaskTest, RunsAtMostOnce) {
  int runs = 0;
  DelayedTask task([&] { ++runs; });
  task.run();
  task.run();
  task.cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(task.cancelled());
}

TEST(DelayedTaskTest, CancelReleasesCapturedState) {
  auto state = std::make_shared<int>(1);
  DelayedTask task([state] {});
  std::weak_ptr<int> weak = state;
  state.reset();
  // The closure holds the last reference, so the state must go at the cancel and not only when the
  // task object is destroyed.
  task.cancel();
  EXPECT_TRUE(weak.expired());
}

TEST(DelayedTaskTest, CancelRacingRunEitherRunsOrNot) {
  // Hammered from two threads: the function runs zero or one time, never
  // after cancel() has returned without it having started.
  for (int i = 0; i < 2000; ++i) {
    std::atomic<int> runs{0};
    std::atomic<bool> cancelReturned{false};
    std::atomic<bool> ranAfterCancel{false};
    auto task = std::make_shared<DelayedTask>([&] {
      if (cancelReturned) ranAfterCancel = true;
      ++runs;
    });
    std::thread runner([&] { task->run(); });
    task->cancel();
    cancelReturned = true;
    runner.join();
    EXPECT_LE(runs.load(), 1);
    // cancelled() tells which side won the race. If the cancel won, the function must not have run
    // at all.
    if (task->cancelled()) {
      EXPECT_EQ(runs.load(), 0);
    }
    // The function may start first and read the flag only after cancel() has returned, so a late
    // reading counts as wrong only when the cancel won.
    EXPECT_FALSE(ranAfterCancel && task->cancelled());
  }
}

TEST(GuardedTest, ReadModifyWriteFromManyThreads) {
  Guarded<int> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.withLock([](int& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  // Four threads add 10000 each. An increment made outside the lock could be lost and leave less
  // than 40000.
  EXPECT_EQ(counter.copy(), 40000);
}

TEST(SecondsTest, ConvertsFractions) {
  EXPECT_EQ(seconds(0.75), std::chrono::milliseconds(750));
  EXPECT_EQ(seconds(0.012), std::chrono::milliseconds(12));
}

}  // namespace
}  // namespace zyno
