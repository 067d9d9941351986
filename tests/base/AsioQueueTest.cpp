#include "base/AsioQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/TaskPool.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

TEST(AsioQueueTest, RunsPostsInOrderOnItsOwnNamedThread) {
  auto queue = AsioQueue::create("zyno.test");
  std::vector<int> order;
  std::promise<std::string> name;
  for (int i = 0; i < 100; ++i) queue->post([&order, i] { order.push_back(i); });
  queue->post([&] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  });
  EXPECT_EQ(name.get_future().get(), "zyno.test");
  queue->shutdown();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(AsioQueueTest, IsCurrentInsideAndOutside) {
  auto queue = AsioQueue::create("zyno.test");
  std::promise<bool> inside;
  queue->post([&] { inside.set_value(queue->isCurrent()); });
  EXPECT_TRUE(inside.get_future().get());
  EXPECT_FALSE(queue->isCurrent());
}

TEST(AsioQueueTest, DelayedTaskRunsAfterItsDelayUnlessCancelled) {
  auto queue = AsioQueue::create("zyno.test");
  std::promise<void> ran;
  std::atomic<bool> cancelledRan{false};
  const auto start = Clock::now();
  TaskHandle cancelled = queue->postAfter(20ms, [&] { cancelledRan = true; });
  queue->postAfter(40ms, [&] { ran.set_value(); });
  cancelled.cancel();
  ran.get_future().get();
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
  queue->post([release] { release.wait(); });
  queue->post([held] { ++*held; });
  queue->postAfter(10s, [held, &delayedRan] { delayedRan = true; });
  held.reset();
  std::thread unblock([&] {
    std::this_thread::sleep_for(10ms);
    blocking.set_value();
  });
  queue->shutdown();
  unblock.join();
  EXPECT_FALSE(delayedRan);
  EXPECT_TRUE(weak.expired()) << "dropped handlers must be destroyed at shutdown";
  queue->post([] { FAIL() << "posted after shutdown"; });
  queue->postAfter(1ms, [] { FAIL() << "posted after shutdown"; });
}

TEST(AsioQueueTest, HandlersHoldingTheQueueDoNotOutliveIt) {
  // A pending handler owns the last reference: destruction happens on the
  // queue's own thread and must neither deadlock nor touch freed memory.
  std::promise<void> done;
  {
    auto queue = AsioQueue::create("zyno.test");
    queue->post([q = queue, &done]() mutable {
      q.reset();
      done.set_value();
    });
    queue.reset();
  }
  done.get_future().get();
  std::this_thread::sleep_for(20ms);
}

TEST(AsioQueueTest, DelayedHandlersHoldingTheQueueAreReleasedAtShutdown) {
  auto queue = AsioQueue::create("zyno.test");
  std::weak_ptr<AsioQueue> weak = queue;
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
