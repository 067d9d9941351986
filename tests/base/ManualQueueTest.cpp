// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ManualQueue.h"

#include <gtest/gtest.h>

#include "base/RepeatingTimer.h"

namespace zyno {
namespace {

// Checks that queues sharing one virtual clock run their tasks only when the test drives that
// clock, in deadline order and, for equal deadlines, in posting order. Two queues on the same
// clock show that the order holds across queues, and most tests log to `ran` through record(). The
// clock is declared first because both queues are constructed from it. A repeating timer and a
// task pool built on these queues are driven the same way.
struct ManualQueueTest : ::testing::Test {
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue a{clock, "a"};
  ManualQueue b{clock, "b"};
  std::vector<std::string> ran;
  auto record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(ManualQueueTest, PostsRunInOrderOnlyWhenDriven) {
  a.post(record("1"));
  a.post(record("2"));
  a.post(record("3"));
  EXPECT_TRUE(ran.empty());
  clock->runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ManualQueueTest, DelayedTasksRunInDeadlineOrderAcrossQueues) {
  a.postAfter(seconds(3), record("a3"));
  b.postAfter(seconds(1), record("b1"));
  a.postAfter(seconds(2), record("a2"));
  b.postAfter(seconds(2), record("b2"));  // same deadline: posting order
  // The window ends at 2.5 s, past the deadlines at 1 s and 2 s but short of `a3` at 3 s, which
  // the next half second reaches.
  clock->advance(seconds(2.5));
  EXPECT_EQ(ran, (std::vector<std::string>{"b1", "a2", "b2"}));
  clock->advance(seconds(0.5));
  EXPECT_EQ(ran.back(), "a3");
}

TEST_F(ManualQueueTest, ClockReadsEachTaskDeadlineWhileItRuns) {
  const TimePoint start = clock->now();
  std::vector<Duration> seen;
  // Reads the time from inside the task: it must be the task's own deadline, 1 s, and not the 10 s
  // at which the advance ends.
  a.postAfter(seconds(1), [&] { seen.push_back(a.now() - start); });
  b.postAfter(seconds(4), [&] { seen.push_back(b.now() - start); });
  clock->advance(seconds(10));
  EXPECT_EQ(seen, (std::vector<Duration>{seconds(1), seconds(4)}));
  EXPECT_EQ(clock->now() - start, seconds(10));
}

TEST_F(ManualQueueTest, TaskPostedDuringAdvanceRunsWhenDue) {
  a.postAfter(seconds(1), [&] {
    ran.push_back("outer");
    b.post(record("immediate"));
    a.postAfter(seconds(1), record("after-1s"));  // due at 2 s, inside the window
    a.postAfter(seconds(5), record("too-late"));  // due at 6 s
  });
  // `outer` runs at 1 s, `immediate` follows at the same time and `after-1s` at 2 s. The task due
  // at 6 s lies beyond the window and stays as the one pending.
  clock->advance(seconds(3));
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "immediate", "after-1s"}));
  EXPECT_EQ(clock->pendingCount(), 1u);
}

TEST_F(ManualQueueTest, CancelledTaskNeverRuns) {
  TaskHandle h = a.postAfter(seconds(1), record("cancelled"));
  // Shares the cancelled task's deadline, to show that cancelling one leaves its neighbour in
  // place.
  a.postAfter(seconds(1), record("kept"));
  h.cancel();
  h.cancel();  // idempotent
  clock->advance(seconds(2));
  EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
}

TEST_F(ManualQueueTest, TaskCancelledByAnEarlierTaskDoesNotRun) {
  TaskHandle later = b.postAfter(seconds(2), record("later"));
  // Runs at 1 s, within the same advance that would reach the other task at 2 s, so the
  // cancellation must count even after the advance has begun.
  a.postAfter(seconds(1), [&] { later.cancel(); });
  clock->advance(seconds(5));
  EXPECT_TRUE(ran.empty());
}

TEST_F(ManualQueueTest, IsCurrentOnlyInsideItsOwnTasks) {
  EXPECT_FALSE(a.isCurrent());
  // Each flag starts with the opposite of its expected value, so a task that did not run would
  // fail the test.
  bool aInA = false, bInA = true, bInB = false;
  a.post([&] {
    aInA = a.isCurrent();
    bInA = b.isCurrent();
  });
  b.post([&] { bInB = b.isCurrent(); });
  clock->runUntilIdle();
  EXPECT_TRUE(aInA);
  EXPECT_FALSE(bInA);
  EXPECT_TRUE(bInB);
  EXPECT_FALSE(a.isCurrent());
}

TEST_F(ManualQueueTest, DestroyedQueueDropsItsTasks) {
  auto c = std::make_unique<ManualQueue>(clock, "c");
  c->postAfter(seconds(1), record("dropped"));
  c.reset();
  // The clock outlives the queue and passes the dropped task's deadline, yet must not run it.
  clock->advance(seconds(2));
  EXPECT_TRUE(ran.empty());
}

TEST_F(ManualQueueTest, ManualTaskPoolRunsTasksOnItsQueue) {
  ManualTaskPool pool(b);
  bool onB = false;
  pool.spawn([&] { onB = b.isCurrent(); });
  clock->runUntilIdle();
  EXPECT_TRUE(onB);
}

TEST_F(ManualQueueTest, RepeatingTimerTicksEveryIntervalWithoutDrift) {
  const TimePoint start = clock->now();
  std::vector<Duration> ticks;
  RepeatingTimer timer;
  timer.start(a, seconds(1), [&] { ticks.push_back(a.now() - start); });
  clock->advance(seconds(3.5));
  // Ticks fall on whole multiples of the interval from the start. The next would be at 4 s, beyond
  // the 3.5 s window.
  EXPECT_EQ(ticks, (std::vector<Duration>{seconds(1), seconds(2), seconds(3)}));
  timer.cancel();
  // Moves from 3.5 s to 6.5 s, where ticks at 4, 5 and 6 s would have come without the cancel.
  clock->advance(seconds(3));
  EXPECT_EQ(ticks.size(), 3u);
}

TEST_F(ManualQueueTest, RepeatingTimerCancelledFromItsOwnTick) {
  RepeatingTimer timer;
  int count = 0;
  timer.start(a, seconds(1), [&] {
    // The second tick cancels the timer that is calling it, so the remaining eight seconds of the
    // window add nothing to the count.
    if (++count == 2) timer.cancel();
  });
  clock->advance(seconds(10));
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace zyno
