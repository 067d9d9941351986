// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace zyno::test {
namespace {

// Pins how often waitFor asks: a limit of zero skips its loop, so only the closing check runs,
// once. With {3, 30 s} the condition holds on the third call, after two 20 ms sleeps; with {0, 50
// ms} it stays false and must be asked at least twice.
TEST(EventuallyTest, HoldsOnceTheConditionDoesAndAsksOnceMoreAtTheEnd) {
  struct Case {
    int trueFromCall;  // 0: never
    std::chrono::milliseconds limit;
    bool held;
    int calls;  // -1: any number
  } cases[] = {
      {1, std::chrono::milliseconds(0), true, 1},
      {0, std::chrono::milliseconds(0), false, 1},
      {3, std::chrono::seconds(30), true, 3},
      {0, std::chrono::milliseconds(50), false, -1},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const bool held = waitFor([&] { return ++calls == c.trueFromCall; }, c.limit);
    EXPECT_EQ(held, c.held) << c.trueFromCall << " " << c.limit.count();
    if (c.calls >= 0) {
      EXPECT_EQ(calls, c.calls) << c.trueFromCall << " " << c.limit.count();
    } else {
      EXPECT_GE(calls, 2);
    }
  }
}

}  // namespace
}  // namespace zyno::test
