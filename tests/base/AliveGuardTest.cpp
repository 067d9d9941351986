// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AliveGuard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "base/ManualQueue.h"
#include "base/WeakCallback.h"

namespace zyno {
namespace {

// An owner held by value, as a widget or a member object is.
struct Counter {
  explicit Counter(int& total) : total(total) {}
  int& total;
  void bump(int by) { total += by; }
  AliveGuard<Counter> alive{this};
};

TEST(AliveGuardTest, PostedCallsReachTheOwnerWhileItLivesAndNothingAfter) {
  auto clock = VirtualClock::create();
  ManualQueue queue(clock, "owner");
  int total = 0;
  std::optional<Counter> counter(std::in_place, total);
  queue.post(weakCall(counter->alive.weak(), &Counter::bump, 2));
  queue.postAfter(std::chrono::seconds(1), weakCall(counter->alive.weak(), &Counter::bump, 5));
  auto weak = counter->alive.weak();
  clock->runUntilIdle();
  EXPECT_EQ(total, 2);
  EXPECT_EQ(weak.lock().get(), &*counter);

  counter.reset();
  EXPECT_TRUE(weak.expired());
  clock->advance(std::chrono::seconds(1));  // the delayed call finds no owner
  EXPECT_EQ(total, 2);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace zyno
