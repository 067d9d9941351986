// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/ScreenLock.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeSessionLock.h"

namespace zyno {
namespace {

TEST(ScreenLockTest, IsLockedFollowsTheSession) {
  test::FakeSessionLock lock;
  EXPECT_FALSE(ScreenLock::isLocked(lock));
  lock.locked = true;
  EXPECT_TRUE(ScreenLock::isLocked(lock));
}

TEST(ScreenLockTest, LockThenUnlockCallsBackTrueThenFalseOnceEachWhileTokensLive) {
  test::FakeSessionLock lock;
  std::vector<bool> seen;
  auto tokens = ScreenLock::observe(lock, [&](bool locked) { seen.push_back(locked); });
  lock.emit(true);
  lock.emit(false);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  tokens.clear();
  lock.emit(true);
  EXPECT_EQ(seen.size(), 2u) << "no callbacks once the tokens are gone";
}

}  // namespace
}  // namespace zyno
