// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/SerialTasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ManualQueue.h"
#include "tests/fakes/HeldTaskPool.h"

namespace zyno {
namespace {

// Checks that jobs go to the pool one at a time and that each gets one answer on the reply queue,
// either its result or a fallback once its deadline passes. The held pool keeps a job until
// finishNext(), and the virtual clock moves deadlines and delivers replies, so a test decides
// which comes first. `tasks` is declared after the pool, the queue and the clock because it is
// built from them.
struct SerialTasksTest : ::testing::Test {
  static constexpr Duration deadline = std::chrono::seconds(10);
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "main");
  std::shared_ptr<test::HeldTaskPool> pool = std::make_shared<test::HeldTaskPool>();
  std::shared_ptr<SerialTasks> tasks = SerialTasks::create(pool, main, deadline);
  std::vector<std::string> worked;
  std::vector<std::string> answers;

  // Asks for a job named `name` whose work records itself and answers its
  // name; "fallback <name>" when it does not answer in time.
  void ask(const std::string& name) {
    // Makes the request as a task of the reply queue. The job outlives this call, so the inner
    // lambda copies `name`.
    main->runAsTask([&] {
      tasks->run<std::string>(
          [this, name] {
            worked.push_back(name);
            return name;
          },
          "fallback " + name, [this](std::string answer) { answers.push_back(answer); });
    });
  }
  size_t unanswered() {
    return main->runAsTask([&] { return tasks->unanswered(); });
  }
};

TEST_F(SerialTasksTest, JobsRunOneAtATimeInOrderAndAnswerOnTheReplyQueue) {
  ask("a");
  ask("b");
  ASSERT_EQ(pool->heldCount(), 1u) << "the second waits for the first";
  pool->finishNext();
  EXPECT_EQ(worked, std::vector<std::string>{"a"});
  EXPECT_TRUE(answers.empty()) << "answers come on the reply queue, not the pool's thread";
  clock->runUntilIdle();
  EXPECT_EQ(answers, std::vector<std::string>{"a"});
  ASSERT_EQ(pool->heldCount(), 1u);
  pool->finishNext();
  clock->runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(unanswered(), 0u);
  // Nothing is left to answer at any deadline.
  clock->advance(deadline * 2);
  EXPECT_EQ(answers.size(), 2u);
}

TEST_F(SerialTasksTest, AJobThatDoesNotAnswerInTimeGetsItsFallbackAndStillHoldsTheNext) {
  ask("stuck");
  clock->advance(deadline / 2);
  ask("next");
  // Stops at 9.999 s, one millisecond before the first job's deadline. The second was asked at 5
  // s, so its own deadline is at 15 s.
  clock->advance(deadline / 2 - std::chrono::milliseconds(1));
  EXPECT_TRUE(answers.empty());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(answers, std::vector<std::string>{"fallback stuck"});
  // The fallback answers the caller but does not free the slot: the stuck job is still in the
  // pool, so the next one keeps waiting.
  EXPECT_EQ(pool->heldCount(), 1u) << "the service is never called twice at once";

  // It returns late: its answer is dropped and the next one runs.
  pool->finishNext();
  clock->runUntilIdle();
  EXPECT_EQ(answers, std::vector<std::string>{"fallback stuck"});
  ASSERT_EQ(pool->heldCount(), 1u);
  pool->finishNext();
  clock->runUntilIdle();
  // The second job finishes at 10 s, ahead of its deadline at 15 s, so it answers with its own
  // result.
  EXPECT_EQ(answers, (std::vector<std::string>{"fallback stuck", "next"}));
}

TEST_F(SerialTasksTest, AJobWhoseDeadlinePassesWhileItWaitsIsNeverRun) {
  ask("stuck");
  ask("waiting");
  clock->advance(deadline);
  // Both were asked at the same time, so one advance passes both deadlines and the fallbacks come
  // in the order of asking.
  EXPECT_EQ(answers, (std::vector<std::string>{"fallback stuck", "fallback waiting"}));
  EXPECT_EQ(unanswered(), 0u);
  pool->finishNext();
  clock->runUntilIdle();
  // The waiting job has already been answered, so finishing the stuck one must not hand it to the
  // pool.
  EXPECT_EQ(pool->heldCount(), 0u);
  EXPECT_EQ(worked, std::vector<std::string>{"stuck"});
}

TEST_F(SerialTasksTest, AnAnswerMayAskAgain) {
  // The answer asks for a new job while the first is still being delivered, so the request is made
  // from inside a reply.
  main->runAsTask([&] { tasks->run<int>([] { return 1; }, 0, [this](int) { ask("again"); }); });
  pool->finishNext();
  clock->runUntilIdle();
  ASSERT_EQ(pool->heldCount(), 1u);
  pool->finishNext();
  clock->runUntilIdle();
  EXPECT_EQ(answers, std::vector<std::string>{"again"});
}

TEST_F(SerialTasksTest, OnceDroppedNothingAnswersAndNothingMoreStarts) {
  ask("running");
  ask("waiting");
  // Dropped on the reply queue, with one job in the pool and another waiting behind it.
  main->runAsTask([&] { tasks.reset(); });
  // The running job still ends on the pool, as a blocking call must.
  pool->finishNext();
  // Goes past both deadlines, so neither a late result nor a fallback may arrive after the drop.
  clock->advance(deadline * 2);
  EXPECT_EQ(worked, std::vector<std::string>{"running"});
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(pool->heldCount(), 0u);
}

}  // namespace
}  // namespace zyno
