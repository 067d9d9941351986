// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ThreadCheck.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/ManualQueue.h"

namespace zyno {
namespace {

// Checks the assertions that tie code to a queue or to a claimed thread. They must pass where the
// code belongs and, in builds without NDEBUG, abort with a message naming the queue or thread. The
// macro is given a shared pointer in the posted task and a reference inside runAsTask(), which
// passes its callback's result back.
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

TEST(ThreadCheckTest, AnOwnedThreadIsCurrentOnlyWhileItHoldsTheClaim) {
  OwnedThread owned("zyno.bus");
  EXPECT_FALSE(owned.isCurrent());
  bool during = false;
  // Starts true, so the false expected after the release must come from the thread itself.
  bool after = true;
  std::thread thread([&] {
    owned.claim();
    ZYNO_DCHECK_OWNED(owned);
    during = owned.isCurrent();
    owned.release();
    after = owned.isCurrent();
  });
  thread.join();
  EXPECT_TRUE(during);
  EXPECT_FALSE(after);
  EXPECT_FALSE(owned.isCurrent());
  ZYNO_DCHECK_NOT_OWNED(owned);
}

#ifndef NDEBUG
TEST(ThreadCheckDeathTest, AbortsOffTheQueueNamingIt) {
  // This style runs the test again from its start in a new process, which suits a program that may
  // have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto clock = VirtualClock::create();
  auto queue = std::make_shared<ManualQueue>(clock, "zyno.net");
  auto other = std::make_shared<ManualQueue>(clock, "main");
  EXPECT_DEATH(ZYNO_DCHECK_ON(queue), "called off its queue \"zyno.net\"");
  // Being on some queue is not enough: inside a task of `main` the check still aborts and names
  // the queue it wanted.
  EXPECT_DEATH(other->runAsTask([&] { ZYNO_DCHECK_ON(queue); }), "zyno.net");
}

TEST(ThreadCheckDeathTest, AbortsOffOrOnAnOwnedThreadNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OwnedThread owned("zyno.bus");
  EXPECT_DEATH(ZYNO_DCHECK_OWNED(owned), "called off its thread \"zyno.bus\"");
  // The claim also happens in the process that dies, because that process repeats the test up to
  // the statement below.
  owned.claim();
  EXPECT_DEATH(ZYNO_DCHECK_NOT_OWNED(owned), "called on its thread \"zyno.bus\"");
}
#endif

}  // namespace
}  // namespace zyno
