// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/WeakCallback.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zyno {
namespace {

// Records its calls in a list that outlives it.
struct Owner {
  explicit Owner(std::vector<std::string>& log) : calls(log) {}
  // A reference, so the entries stay readable after the Owner is destroyed; the vector must be
  // declared before the Owner and outlive it.
  std::vector<std::string>& calls;
  void plain() { calls.push_back("plain"); }
  void named(const std::string& bound, int given) {
    calls.push_back(bound + " " + std::to_string(given));
  }
  // Taking the pointer by value means only a move can fill it, so a wrapper that copied its
  // arguments would not compile.
  void take(std::unique_ptr<int> value) { calls.push_back("took " + std::to_string(*value)); }
};

TEST(WeakCallbackTest, CallsWhileTheOwnerLivesAndNothingAfter) {
  std::vector<std::string> log;
  auto owner = std::make_shared<Owner>(log);
  std::function<void()> plain = weakCall(owner, &Owner::plain);
  // This one starts from a weak_ptr and a lambda, which gets the locked owner as its first
  // parameter, ahead of the 7.
  std::function<void(int)> lambda = weakCall(
      std::weak_ptr<Owner>(owner),
      [](Owner& self, int given) { self.calls.push_back("lambda " + std::to_string(given)); });
  plain();
  lambda(7);
  EXPECT_EQ(log, (std::vector<std::string>{"plain", "lambda 7"}));

  // The callables hold the owner weakly: it goes with its last reference.
  std::weak_ptr<Owner> watch = owner;
  owner.reset();
  EXPECT_TRUE(watch.expired());
  plain();
  lambda(8);
  // Still the two entries from before the reset: both late calls return without adding a third or
  // throwing.
  EXPECT_EQ(log.size(), 2u);
}

TEST(WeakCallbackTest, BoundValuesAreCopiedAndComeBeforeTheCallsArguments) {
  std::vector<std::string> log;
  auto owner = std::make_shared<Owner>(log);
  std::string bound = "first";
  auto call = weakCall(owner, &Owner::named, bound);
  bound = "changed";
  call(1);
  // A second call shows that the first did not move the bound string away: it still gives "first
  // 2", not " 2".
  call(2);
  EXPECT_EQ(log, (std::vector<std::string>{"first 1", "first 2"}));
}

TEST(WeakCallbackTest, ForwardsMoveOnlyArguments) {
  std::vector<std::string> log;
  auto owner = std::make_shared<Owner>(log);
  auto call = weakCall(owner, &Owner::take);
  call(std::make_unique<int>(5));
  EXPECT_EQ(log, std::vector<std::string>{"took 5"});
}

TEST(WeakCallbackTest, TheOwnerLivesUntilTheCallReturns) {
  // A call that drops the owner's last other reference still runs to its end
  // on a live object.
  std::vector<std::string> log;
  auto owner = std::make_shared<Owner>(log);
  std::weak_ptr<Owner> watch = owner;
  bool aliveAtTheEnd = false;
  // Captures owner by reference; a copy of the shared_ptr inside the lambda would keep the object
  // alive and defeat the check.
  auto call = weakCall(owner, [&](Owner& self) {
    owner.reset();
    self.plain();
    aliveAtTheEnd = !watch.expired();
  });
  call();
  EXPECT_TRUE(aliveAtTheEnd);
  EXPECT_EQ(log, std::vector<std::string>{"plain"});
  // The reference held during the call is gone once it returns, so nothing leaks.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace zyno
