// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ObserverList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ManualQueue.h"

namespace zyno {
namespace {

using Log = std::vector<std::string>;

// An observer stays registered as long as its token lives, so the log shows which tokens were
// alive at each of the four notifications.
TEST(ObserverListTest, CallsEveryObserverInOrderUntilItsTokenGoes) {
  ObserverList<int> list;
  Log log;
  auto a = list.add([&](int v) { log.push_back("a" + std::to_string(v)); });
  auto b = list.add([&](int v) { log.push_back("b" + std::to_string(v)); });
  list.notify(1);
  b.reset();
  EXPECT_FALSE(b);
  list.notify(2);
  {
    // The registration moves with the token: `a3` is still logged, and the end of this scope
    // removes the observer although `a` itself is still in scope.
    ObserverToken moved = std::move(a);
    list.notify(3);
  }
  list.notify(4);
  EXPECT_EQ(log, (Log{"a1", "b1", "a2", "a3"}));
  EXPECT_EQ(list.size(), 0u);
}

TEST(ObserverListTest, AssigningATokenDropsTheObserverItHeld) {
  ObserverList<> list;
  int first = 0;
  int second = 0;
  auto token = list.add([&] { ++first; });
  // The new observer is added before the assignment drops the old token, so the list briefly holds
  // two and ends with one.
  token = list.add([&] { ++second; });
  list.notify();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(list.size(), 1u);
}

// Three observers a, b, c; during the first round `b` does what the case
// says. Each round's calls are logged as one string.
struct ReentryCase {
  const char* name;
  int bDoes;  // 0: drops itself, 1: drops c, 2: drops a, 3: adds d, 4: drops all
  const char* firstRound;
  const char* secondRound;
};

class ObserverListReentryTest : public ::testing::TestWithParam<ReentryCase> {};

TEST_P(ObserverListReentryTest, ChangesDuringARoundApplyAtOnceAndAddsWaitForTheNext) {
  const ReentryCase& c = GetParam();
  ObserverList<> list;
  std::string round;
  // Sized for four so that observer d has a slot of its own. The callbacks index into this vector
  // by reference.
  std::vector<ObserverToken> tokens(4);
  bool once = true;
  tokens[0] = list.add([&] { round += "a"; });
  tokens[1] = list.add([&] {
    round += "b";
    // Only the first round changes the list. The second shows the lasting effect of that change.
    if (!once) return;
    once = false;
    switch (c.bDoes) {
      // Drops the token of the callback that is running, which must still be able to finish. The
      // first round reads "abc" and the second "ac".
      case 0: tokens[1].reset(); break;
      case 1: tokens[2].reset(); break;
      case 2: tokens[0].reset(); break;
      // An observer added in the middle of a round is not called in it: "abc" first, then "abcd".
      case 3: tokens[3] = list.add([&] { round += "d"; }); break;
      // Removes c before its turn, so the first round stops at "ab" and the second is empty.
      case 4: tokens.clear(); break;
    }
  });
  tokens[2] = list.add([&] { round += "c"; });
  list.notify();
  EXPECT_EQ(round, c.firstRound);
  round.clear();
  list.notify();
  EXPECT_EQ(round, c.secondRound);
}

// The last argument names each test after its case, so a failure report tells which change broke.
INSTANTIATE_TEST_SUITE_P(Cases, ObserverListReentryTest,
                         ::testing::Values(ReentryCase{"DropsItself", 0, "abc", "ac"},
                                           ReentryCase{"DropsALaterOne", 1, "ab", "ab"},
                                           ReentryCase{"DropsAnEarlierOne", 2, "abc", "bc"},
                                           ReentryCase{"AddsOne", 3, "abc", "abcd"},
                                           ReentryCase{"DropsAll", 4, "ab", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ObserverListTest, AnObserverMayEndTheListsOwner) {
  auto list = std::make_unique<ObserverList<>>();
  Log log;
  auto a = list->add([&] {
    log.push_back("a");
    // Destroys the list while its notify() is on the stack. The round still goes on to b, whose
    // token is alive, unlike an observer whose token was dropped.
    list.reset();
  });
  auto b = list->add([&] { log.push_back("b"); });
  list->notify();
  EXPECT_EQ(log, (Log{"a", "b"}));
  a.reset();  // the list is gone: nothing to remove
}

TEST(ObserverListTest, ATokenMayOutliveItsList) {
  ObserverToken token;
  {
    ObserverList<> list;
    // The token is declared outside this scope, so the list goes first and the later reset has no
    // list to remove anything from.
    token = list.add([] {});
    EXPECT_TRUE(token);
  }
  token.reset();
  EXPECT_FALSE(token);
}

TEST(ObserverListTest, APostedNotifierReachesTheObserversThenLiveOrNothingOnceTheListIsGone) {
  auto clock = VirtualClock::create();
  ManualQueue queue(clock, "owner");
  auto list = std::make_unique<ObserverList<bool>>();
  Log log;
  auto early = list->add([&](bool v) { log.push_back(std::string("early ") + (v ? "1" : "0")); });
  // The posted notifier looks up the observers when it runs, not when it is made. `early` is
  // registered now but gone by then, while `late` is added after the post and still gets the
  // value.
  queue.post([notify = list->weakNotifier()] { notify(true); });
  auto late = list->add([&](bool v) { log.push_back(std::string("late ") + (v ? "1" : "0")); });
  early.reset();
  clock->runUntilIdle();
  EXPECT_EQ(log, (Log{"late 1"}));

  // The notifier does not keep the list alive: with the list destroyed before the queue runs, the
  // call does nothing and the log stays as it was.
  queue.post([notify = list->weakNotifier()] { notify(false); });
  list.reset();
  clock->runUntilIdle();
  EXPECT_EQ(log, (Log{"late 1"}));
}

}  // namespace
}  // namespace zyno
