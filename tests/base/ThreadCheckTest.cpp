// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ThreadCheck.h"

#include <gtest/gtest.h>

#include "base/ManualQueue.h"

namespace zyno {
namespace {

TEST(ThreadCheckTest, PassesOnTheQueueAndInsideRunAsTask) {
  auto clock = VirtualClock::create();
  auto queue = std::make_shared<ManualQueue>(clock, "net");
  bool ran = false;
  queue->post([&] {
    ZYNO_DCHECK_ON(queue);
    ran = true;
  });
  clock->runUntilIdle();
  EXPECT_TRUE(ran);
  EXPECT_EQ(queue->runAsTask([&] {
    ZYNO_DCHECK_ON(*queue);
    return 7;
  }),
            7);
  EXPECT_FALSE(queue->isCurrent());
}

#ifndef NDEBUG
TEST(ThreadCheckDeathTest, AbortsOffTheQueueNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto clock = VirtualClock::create();
  auto queue = std::make_shared<ManualQueue>(clock, "zyno.net");
  auto other = std::make_shared<ManualQueue>(clock, "main");
  EXPECT_DEATH(ZYNO_DCHECK_ON(queue), "called off its queue \"zyno.net\"");
  EXPECT_DEATH(other->runAsTask([&] { ZYNO_DCHECK_ON(queue); }), "zyno.net");
}
#endif

}  // namespace
}  // namespace zyno
