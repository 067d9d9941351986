// SPDX-License-Identifier: GPL-3.0-or-later
// The tray detection's schedule on virtual time: at once, every 2 s for the
// first 2 minutes, then every 30 s, until a tray is there; then once found,
// never asked again.

#include "ui/tray/TrayDetector.h"

#include <gmock/gmock.h>

#include "base/ManualQueue.h"

namespace zyno {
namespace {

struct TrayDetectorTest : ::testing::Test {
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "main");
  TimePoint start = clock->now();
  std::vector<double> askedAt;  // seconds after start
  std::optional<double> trayFrom;
  int found = 0;

  std::unique_ptr<TrayDetector> make() {
    return std::make_unique<TrayDetector>(
        main,
        [this] {
          double t = std::chrono::duration<double>(main->now() - start).count();
          askedAt.push_back(t);
          return trayFrom && t >= *trayFrom;
        },
        [this] { ++found; });
  }
};

TEST_F(TrayDetectorTest, AsksAtOnceThenEveryTwoSecondsForTwoMinutesThenEveryThirtySeconds) {
  auto detector = make();
  main->runAsTask([&] { detector->start(); });
  EXPECT_TRUE(askedAt.empty()) << "the first probe runs as a task, not inside start()";
  clock->advance(seconds(200));
  std::vector<double> expected;
  for (int t = 0; t <= 120; t += 2) expected.push_back(t);
  expected.push_back(150);
  expected.push_back(180);
  EXPECT_THAT(askedAt, ::testing::ElementsAreArray(expected));
  EXPECT_EQ(found, 0);
}

TEST_F(TrayDetectorTest, StopsAndReportsOnceWhenATrayAppears) {
  trayFrom = 7;  // a panel that starts a little after the host
  auto detector = make();
  main->runAsTask([&] { detector->start(); });
  clock->advance(seconds(300));
  EXPECT_THAT(askedAt, ::testing::ElementsAre(0, 2, 4, 6, 8));
  EXPECT_EQ(found, 1);
  EXPECT_TRUE(detector->found());
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(TrayDetectorTest, ALateTrayIsFoundAtTheNextSlowCheck) {
  trayFrom = 160;
  auto detector = make();
  main->runAsTask([&] { detector->start(); });
  clock->advance(seconds(179));
  EXPECT_EQ(found, 0);
  clock->advance(seconds(1));
  EXPECT_EQ(found, 1);
  EXPECT_DOUBLE_EQ(askedAt.back(), 180);
}

TEST_F(TrayDetectorTest, DestroyingTheDetectorStopsItsChecks) {
  auto detector = make();
  main->runAsTask([&] { detector->start(); });
  clock->advance(seconds(3));
  detector.reset();
  size_t asked = askedAt.size();
  clock->advance(seconds(100));
  EXPECT_EQ(askedAt.size(), asked);
}

}  // namespace
}  // namespace zyno
