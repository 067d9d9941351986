// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AsioQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "base/TaskPool.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

// Waits for `future` a bounded time, so a fault fails the test instead of
// hanging the run.
template <typename T>
bool ready(const std::future<T>& future) {
  return future.wait_for(5s) == std::future_status::ready;
}

// Threads of this process that carry `name`.
int threadsNamed(const std::string& name) {
  int count = 0;
  // The error_code overload turns a directory that cannot be opened into an empty range instead of
  // an exception, so the count is then 0.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread may end between the listing and this read. The open or the read then fails and the
    // thread is not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(AsioQueueTest, RunsPostsInOrderOnItsOwnNamedThread) {
  auto queue = AsioQueue::create("zyno.test");
  std::vector<int> order;
  std::promise<std::string> name;
  // These tasks write `order` without a lock, which works because the queue runs them one after
  // another on a single thread.
  for (int i = 0; i < 100; ++i) queue->post([&order, i] { order.push_back(i); });
  // Posted behind the 100 pushes, so once its promise is fulfilled they have all run and `order`
  // can be compared.
  queue->post([&] {
    // Linux limits a thread name to 15 characters and a terminating zero, which is what 16 bytes
    // hold.
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  auto named = name.get_future();
  ASSERT_TRUE(ready(named));
  EXPECT_EQ(named.get(), "zyno.test");
  queue->shutdown();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(AsioQueueTest, IsCurrentInsideAndOutside) {
  auto queue = AsioQueue::create("zyno.test");
  std::promise<bool> inside;
  // The answer travels through a promise because the same call has to be made on the queue's
  // thread here and on the test's thread below.
  queue->post([&] { inside.set_value(queue->isCurrent()); });
  auto answer = inside.get_future();
  ASSERT_TRUE(ready(answer));
  EXPECT_TRUE(answer.get());
  EXPECT_FALSE(queue->isCurrent());
}

TEST(AsioQueueTest, DelayedTaskRunsAfterItsDelayUnlessCancelled) {
  auto queue = AsioQueue::create("zyno.test");
  std::promise<void> ran;
  std::atomic<bool> cancelledRan{false};
  // Taken before either task is posted, so the time measured at the end cannot come out shorter
  // than the delay itself.
  const auto start = Clock::now();
  TaskHandle cancelled = queue->postAfter(20ms, [&] { cancelledRan = true; });
  // Due 20 ms after the cancelled task, so when this one has run, the other's turn has already
  // passed and its flag is conclusive.
  queue->postAfter(40ms, [&] { ran.set_value(); });
  cancelled.cancel();
  ASSERT_TRUE(ready(ran.get_future()));
  // Only the lower bound is checked, since a loaded machine may run the task later than 40 ms but
  // must not run it earlier.
  EXPECT_GE(Clock::now() - start, 40ms);
  EXPECT_FALSE(cancelledRan);
}

TEST(AsioQueueTest, ShutdownDropsPendingAndDelayedWork) {
  auto queue = AsioQueue::create("zyno.test");
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> weak = held;
  std::atomic<bool> delayedRan{false};
  std::promise<void> blocking;
  auto release = blocking.get_future().share();
  // Keeps the queue's thread busy so that the next post is still pending when shutdown begins.
  queue->post([release] { release.wait(); });
  queue->post([held] { ++*held; });
  queue->postAfter(10s, [held, &delayedRan] { delayedRan = true; });
  // From here the two handlers hold the only references, so `weak` expires only when both closures
  // are destroyed.
  held.reset();
  // The blocked handler is released from a third thread, so its release does not depend on
  // shutdown() returning first.
  std::thread unblock([&] {
    std::this_thread::sleep_for(10ms);
    blocking.set_value();
  });
  queue->shutdown();
  unblock.join();
  EXPECT_FALSE(delayedRan);
  EXPECT_TRUE(weak.expired()) << "dropped handlers must be destroyed at shutdown";
  // Both calls must be harmless on a queue that has ended, and a task that ran anyway would record
  // a failure.
  queue->post([] { FAIL() << "posted after shutdown"; });
  queue->postAfter(1ms, [] { FAIL() << "posted after shutdown"; });
}

TEST(AsioQueueTest, AQueueReleasedByItsOwnHandlerEndsItsThread) {
  // A pending handler owns the last reference: the queue is destroyed on its
  // own thread, which must neither deadlock (joining itself) nor run on.
  const std::string name = "zyno.selfdrop";
  std::promise<void> outsideReleased;
  std::promise<bool> destroyedOnItsThread;
  auto released = outsideReleased.get_future().share();
  auto destroyed = destroyedOnItsThread.get_future();
  std::weak_ptr<AsioQueue> weak;
  {
    auto queue = AsioQueue::create(name);
    weak = queue;
    // `q` is the handler's own reference. The lambda is mutable so that it can drop that reference
    // while it runs.
    queue->post([q = queue, released, &weak, &destroyedOnItsThread]() mutable {
      // Only once the test let go is this handler's reference the last one.
      const bool last = released.wait_for(5s) == std::future_status::ready;
      // Asked before the reset, because `q` points to nothing afterwards.
      const bool onQueue = q->isCurrent();
      q.reset();
      // Folds three facts into one answer: the test had let go, the handler ran on the queue's
      // thread, and the reset really destroyed the queue.
      destroyedOnItsThread.set_value(last && onQueue && weak.expired());
    });
  }
  outsideReleased.set_value();
  ASSERT_TRUE(ready(destroyed)) << "the destructor never returned on the queue's thread";
  EXPECT_TRUE(destroyed.get());
  // The promise is fulfilled from inside the handler, so the thread is still alive at that moment.
  // Its end is polled for up to 5 seconds.
  const auto deadline = Clock::now() + 5s;
  while (threadsNamed(name) > 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(threadsNamed(name), 0) << "the thread of a destroyed queue must end";
}

TEST(AsioQueueTest, DelayedHandlersHoldingTheQueueAreReleasedAtShutdown) {
  auto queue = AsioQueue::create("zyno.test");
  std::weak_ptr<AsioQueue> weak = queue;
  // The waiting handler owns the queue that stores it, a cycle that would keep both alive.
  // Shutdown has to destroy the handler so that the reset below drops the last reference.
  queue->postAfter(10s, [q = queue] {});
  queue->shutdown();
  queue.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(ThreadTaskPoolTest, RunsTasksConcurrently) {
  std::promise<void> first, second;
  auto f = first.get_future();
  auto s = second.get_future();
  ThreadTaskPool pool(2);  // joined before the promises go away
  pool.spawn([&] {
    first.set_value();
    // Each task waits for a signal from the other. Run one after the other, the first would block
    // here and the second would never signal.
    s.wait();  // needs the second task to run beside it
  });
  pool.spawn([&] {
    f.wait();
    second.set_value();
  });
  EXPECT_EQ(s.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace zyno
