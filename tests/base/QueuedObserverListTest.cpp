// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/QueuedObserverList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"
#include "base/ManualQueue.h"

namespace zyno {
namespace {

using Log = std::vector<std::string>;

// Two manual queues share one clock, so deliveries stay pending until a test drives it, and their
// order can be compared across queues. The clock comes first because the queues are built from it.
class QueuedObserverListTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue first{clock, "first"};
  ManualQueue second{clock, "second"};
  Log log;

  // Logs `name`, the value and whether it ran on `queue`.
  std::function<void(int)> logger(std::string name, ManualQueue& queue) {
    return [this, name, &queue](int v) {
      // A call delivered on the wrong queue changes its log entry, so comparing the log checks the
      // queue as well as the order.
      log.push_back(name + std::to_string(v) + (queue.isCurrent() ? "" : " off its queue"));
    };
  }
};

TEST_F(QueuedObserverListTest, EachObserverIsToldOnItsQueueInTheOrderOfTheNotifications) {
  QueuedObserverList<int> list;
  auto a = list.add(first, logger("a", first));
  // The starting value 0 goes to this observer alone. It is posted at once, ahead of both
  // notifications, which is why `b0` leads the log.
  auto b = list.addAndTell(second, logger("b", second), 0);
  list.notify(1);
  list.notify(2);
  // Even the starting value is posted and not called directly, so nothing is logged before the
  // clock is driven.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(list.size(), 2u);
  clock->runUntilIdle();
  EXPECT_EQ(log, (Log{"b0", "a1", "b1", "a2", "b2"}));
}

// One call is posted; then the case's steps run before the queue does.
struct LifetimeCase {
  const char* name;
  bool listGoes;
  bool tokenGoes;
  bool called;
};

class QueuedObserverListLifetimeTest : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(QueuedObserverListLifetimeTest, APostedCallArrivesOnlyWhileItsTokenLives) {
  const LifetimeCase& c = GetParam();
  auto clock = VirtualClock::create();
  ManualQueue queue(clock, "observer");
  auto list = std::make_unique<QueuedObserverList<>>();
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  int calls = 0;
  // The callback holds a copy of `captured`. Once the local one is reset, `watch` tells whether
  // the callback still exists.
  auto token = list->add(queue, [&calls, captured] { ++calls; });
  captured.reset();
  list->notify();
  if (c.listGoes) list.reset();
  if (c.tokenGoes) token.reset();
  EXPECT_EQ(bool(token), !c.tokenGoes);
  // A dropped token lets its callback go at once, with a call still queued.
  EXPECT_EQ(watch.expired(), c.tokenGoes);
  clock->runUntilIdle();
  EXPECT_EQ(calls, c.called ? 1 : 0);
  // With the list gone, the queued call was the last thing to need the callback, so it is released
  // after the run even while the token lives. In the ListGone case `watch` is alive before the
  // run, the call arrives, and then it expires.
  EXPECT_EQ(watch.expired(), c.tokenGoes || c.listGoes);
  if (list) {
    EXPECT_EQ(list->size(), c.tokenGoes ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, QueuedObserverListLifetimeTest,
                         ::testing::Values(LifetimeCase{"BothLive", false, false, true},
                                           LifetimeCase{"TokenDropped", false, true, false},
                                           LifetimeCase{"ListGone", true, false, true},
                                           LifetimeCase{"ListGoneThenTokenDropped", true, true,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueuedObserverListTest, AnObserverMayDropItsOwnTokenOrAnothersDuringItsCall) {
  QueuedObserverList<int> list;
  // Sized up front so that the callback can reach its own slot and its neighbour's by index.
  std::vector<ObserverToken> tokens(3);
  tokens[0] = list.add(first, logger("a", first));
  tokens[1] = list.add(first, [&](int v) {
    log.push_back("b" + std::to_string(v));
    // Dropping the token from inside its own call must not wait for that call to end, or the queue
    // would block itself. The entry logged after both resets shows that the call runs on.
    tokens[1].reset();
    tokens[2].reset();
    log.push_back("b still running");
  });
  tokens[2] = list.add(first, logger("c", first));
  list.notify(1);
  list.notify(2);
  clock->runUntilIdle();
  // Two notifications post six calls. After b1 drops its own token and c's, the queued c1, b2 and
  // c2 are skipped and only a2 still arrives.
  EXPECT_EQ(log, (Log{"a1", "b1", "b still running", "a2"}));
  EXPECT_EQ(list.size(), 1u);
}

TEST(QueuedObserverListThreadTest, DroppingATokenWaitsForItsCallRunningOnAnotherThread) {
  auto queue = AsioQueue::create("zyno.observer");
  QueuedObserverList<> list;
  std::promise<void> entered;
  std::promise<void> go;
  std::atomic<bool> finished{false};
  auto token = list.add(*queue, [&] {
    // Tells the test that the call is under way. The call then stays blocked until the test
    // fulfils `go`.
    entered.set_value();
    go.get_future().wait();
    finished.store(true);
  });
  list.notify();
  entered.get_future().wait();

  std::atomic<bool> returned{false};
  // A plain bool is enough: the dropping thread writes it, and the test reads it only after the
  // join.
  bool finishedBeforeReturn = false;
  std::thread dropper([&] {
    token.reset();
    finishedBeforeReturn = finished.load();
    returned.store(true);
  });
  // The token leaves the list before it waits for the call.
  while (list.size() != 0) std::this_thread::yield();
  // The other thread has taken the token off the list but cannot have returned, because the call
  // it waits for is still blocked on `go`.
  EXPECT_FALSE(returned.load());
  go.set_value();
  dropper.join();
  EXPECT_TRUE(finishedBeforeReturn);
}

TEST(QueuedObserverListThreadTest, AWatcherThreadsNotificationsArriveInOrderUntilTheTokenGoes) {
  constexpr int rounds = 2000;
  auto queue = AsioQueue::create("zyno.observer");
  QueuedObserverList<int> list;
  std::vector<int> kept;  // written on the queue
  std::vector<int> cut;   // written on the queue
  std::atomic<bool> dropped{false};
  std::atomic<int> lateCalls{0};
  auto whole = list.add(*queue, [&](int v) { kept.push_back(v); });
  std::promise<void> halfway;
  ObserverToken partial = list.add(*queue, [&](int v) {
    // `dropped` is set only after reset() has returned, so a call that sees it true arrived too
    // late.
    if (dropped.load()) lateCalls.fetch_add(1);
    cut.push_back(v);
    if (v == rounds / 2) halfway.set_value();
  });

  std::thread watcher([&] {
    for (int i = 1; i <= rounds; ++i) list.notify(i);
  });
  // By now value 1000 has reached the second observer, so the token is dropped with deliveries
  // made and the watcher possibly still notifying.
  halfway.get_future().wait();
  partial.reset();
  dropped.store(true);
  watcher.join();
  std::promise<void> drained;
  // Posted after the watcher has ended, so it runs behind every delivery. Once it is done, the
  // test can read both vectors without a lock.
  queue->post([&] { drained.set_value(); });
  drained.get_future().wait();

  EXPECT_EQ(lateCalls.load(), 0);
  ASSERT_EQ(kept.size(), size_t(rounds));
  for (int i = 0; i < rounds; ++i) ASSERT_EQ(kept[i], i + 1);
  // Value 1000 was stored before `halfway` was fulfilled, so at least 1000 entries exist. How many
  // more arrived depends on timing.
  ASSERT_GE(cut.size(), size_t(rounds / 2));
  // The values must be an unbroken run from 1: dropping the token may cut the tail but must leave
  // no gaps.
  for (size_t i = 0; i < cut.size(); ++i) ASSERT_EQ(cut[i], int(i) + 1);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace zyno
