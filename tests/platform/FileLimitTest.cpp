// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/FileLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace zyno {
namespace {

// The test lowers its own soft limit first, as a session that starts the
// host with the usual 1024 would have it.
TEST(FileLimitTest, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_max, 64u);
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ASSERT_EQ(FileLimit::current(), (FileLimit::Limits{64, uint64_t{before.rlim_max}}));

  auto after = FileLimit::raiseToHard();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->soft, after->hard);
  EXPECT_EQ(after->hard, uint64_t{before.rlim_max});
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, before.rlim_max);

  // Already at the hard limit: nothing changes.
  EXPECT_EQ(FileLimit::raiseToHard(), after);
}

}  // namespace
}  // namespace zyno
