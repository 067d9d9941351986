// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/qt/QtMainQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <atomic>
#include <thread>
#include <vector>

#include "base/Error.h"

namespace zyno {
namespace {

// One application per process, as in the host; the offscreen platform needs
// no X server.
QGuiApplication& application() {
  static int argc = 1;
  static char name[] = "qt-main-queue-test";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` or 5 s of real time have passed.
template <class Pred>
bool pumpUntil(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

void pumpFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class QtMainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    queue = QtMainQueue::create("main");
  }
  std::shared_ptr<QtMainQueue> queue;
};

TEST_F(QtMainQueueTest, WorkPostedFromOtherThreadsRunsInOrderOnTheMainThread) {
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  std::atomic<bool> currentOffMain{false};
  std::thread poster([&] {
    currentOffMain = queue->isCurrent();
    for (int i = 0; i < 100; ++i) {
      queue->post([&, i] {
        if (!queue->isCurrent()) allOnMain = false;
        order.push_back(i);
      });
    }
  });
  poster.join();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_TRUE(allOnMain);
  EXPECT_FALSE(currentOffMain);
  EXPECT_TRUE(queue->isCurrent());
  EXPECT_EQ(queue->label(), "main");
}

TEST_F(QtMainQueueTest, DelayedWorkWaitsItsDelayAndRunsInDeadlineOrder) {
  std::vector<int> order;
  std::vector<Duration> waited;
  TimePoint start = queue->now();
  for (auto [ms, tag] : {std::pair{150, 3}, {50, 1}, {100, 2}}) {
    queue->postAfter(std::chrono::milliseconds(ms), [&, tag = tag] {
      order.push_back(tag);
      waited.push_back(queue->now() - start);
    });
  }
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(waited[0], std::chrono::milliseconds(50));
  EXPECT_GE(waited[2], std::chrono::milliseconds(150));
}

TEST_F(QtMainQueueTest, CancelledDelayedWorkNeverRunsAndReleasesItsCaptureAtOnce) {
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  bool ranCancelled = false;
  bool ranOther = false;
  TaskHandle handle = queue->postAfter(std::chrono::milliseconds(30),
                                       [&, captured] { ranCancelled = *captured == 7; });
  captured.reset();
  // Cancelled from another thread, as a session's timers are.
  std::thread([&] { handle.cancel(); }).join();
  EXPECT_TRUE(watch.expired());
  queue->postAfter(std::chrono::milliseconds(60), [&] { ranOther = true; });
  ASSERT_TRUE(pumpUntil([&] { return ranOther; }));
  EXPECT_FALSE(ranCancelled);
  handle.cancel();  // again: harmless
}

TEST_F(QtMainQueueTest, ShutdownDropsPendingAndLaterWork) {
  int runs = 0;
  queue->post([&] { ++runs; });
  queue->postAfter(std::chrono::milliseconds(10), [&] { ++runs; });
  queue->shutdown();
  queue->post([&] { ++runs; });
  TaskHandle late = queue->postAfter(std::chrono::milliseconds(1), [&] { ++runs; });
  EXPECT_TRUE(late);
  pumpFor(100);
  EXPECT_EQ(runs, 0);
  queue->shutdown();  // idempotent
}

TEST_F(QtMainQueueTest, RefusesToBeMadeAwayFromTheMainThread) {
  bool threw = false;
  std::thread([&] {
    try {
      QtMainQueue::create("main");
    } catch (const Error&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace zyno
