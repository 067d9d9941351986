// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/CursorTracker.h"

#include <gtest/gtest.h>

#include "base/ManualQueue.h"
#include "tests/fakes/FakeCursorSource.h"
#include "tests/fakes/FakeDisplays.h"

namespace zyno {
namespace {

using test::FakeCursorSource;

// The streamed display is 1512 wide at the origin; another display to its right.
struct CursorTrackerTest : ::testing::Test {
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.net"};
  ManualQueue main{clock, "main"};
  test::FakeDisplays displays{
      {{1, Rect{{0, 0}, {1512, 982}}, {}, {}}, {2, Rect{{1512, 0}, {1920, 1080}}, {}, {}}}};
  std::shared_ptr<FakeCursorSource> source = std::make_shared<FakeCursorSource>();
  std::shared_ptr<CursorTracker> tracker = CursorTracker::create(queue, main, source, displays);
  std::vector<CursorPosition> positions;
  std::vector<CursorImage> images;

  CursorTrackerTest() {
    tracker->onPosition = [this](const CursorPosition& p) {
      EXPECT_TRUE(queue.isCurrent());
      positions.push_back(p);
    };
    tracker->onImage = [this](const CursorImage& i) {
      EXPECT_TRUE(queue.isCurrent());
      images.push_back(i);
    };
    source->location = Point{756, 491};
    // Not square, and a hot spot off the diagonal: a swapped pair shows.
    source->picture = FakeCursorSource::makePicture(32, 48, {4, 8}, 1);
  }
  // The owner's entry points, run as tasks of the owner's queue.
  void start() {
    queue.runAsTask([this] { tracker->start(); });
  }
  void stop() {
    queue.runAsTask([this] { tracker->stop(); });
  }
  ~CursorTrackerTest() override {
    if (tracker) stop();
    tracker.reset();
    clock->runUntilIdle();
  }
};

TEST_F(CursorTrackerTest, ReportsPositionAtOnceThenOnlyChangesBeyondTheTolerance) {
  start();
  clock->runUntilIdle();
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0], (CursorPosition{0.5f, 0.5f, true}));

  clock->advance(seconds(1));  // at rest: nothing new
  EXPECT_EQ(positions.size(), 1u);
  source->location = Point{756.05, 491};  // 0.000033 of the width
  clock->advance(seconds(0.1));
  EXPECT_EQ(positions.size(), 1u);
  source->location = Point{757, 491};
  clock->advance(CursorTracker::positionInterval);
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_FLOAT_EQ(positions[1].x, 757.0f / 1512);
}

TEST_F(CursorTrackerTest, LeavingTheDisplayReportsInvisibleOnce) {
  start();
  clock->runUntilIdle();
  source->location = Point{1600, 100};
  clock->advance(seconds(0.5));
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_FALSE(positions[1].visible);
  EXPECT_GT(positions[1].x, 1.0f);
  // On the far edge the pointer is already outside.
  source->location = Point{1512, 100};
  clock->advance(seconds(0.5));
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_FALSE(positions[2].visible);
  EXPECT_FLOAT_EQ(positions[2].x, 1.0f);
}

TEST_F(CursorTrackerTest, SamplesPositionAt120Hertz) {
  int reads = 0;
  tracker->onPosition = [&](const CursorPosition&) { ++reads; };
  source->location = Point{500, 500};
  start();
  clock->runUntilIdle();
  for (int i = 0; i < 120; ++i) {
    source->location = Point{double(i * 3), 10};
    clock->advance(CursorTracker::positionInterval);
  }
  // One at the start and one for each of the 120 ticks of this second.
  EXPECT_EQ(reads, 121);
}

TEST_F(CursorTrackerTest, NothingWithoutALocationOrWithEmptyBounds) {
  source->location.reset();
  start();
  clock->advance(seconds(0.2));
  EXPECT_TRUE(positions.empty());
  source->location = Point{1, 1};
  queue.runAsTask([this] { tracker->setDisplayBounds(Rect{{0, 0}, {0, 900}}); });
  start();
  clock->advance(seconds(0.2));
  EXPECT_TRUE(positions.empty());
}

TEST_F(CursorTrackerTest, ShapeIsReportedOnceAndMeasuredAgainstTheDisplay) {
  start();
  clock->runUntilIdle();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_FLOAT_EQ(images[0].hotX, 4.0f / 32);
  EXPECT_FLOAT_EQ(images[0].hotY, 8.0f / 48);
  // Both against the display's width, 1512.
  EXPECT_FLOAT_EQ(images[0].width, 32.0f / 1512);
  EXPECT_FLOAT_EQ(images[0].height, 48.0f / 1512);
  EXPECT_EQ(images[0].png, (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));

  clock->advance(seconds(2));
  EXPECT_EQ(images.size(), 1u);
  EXPECT_EQ(source->pngCalls, 1) << "an unchanged shape is never encoded again";
}

// A scaled monitor's stream has more pixels than the display has units; its
// cursor comes at those pixels and is measured against them, so it covers
// the same share of the picture as it does of the screen.
TEST_F(CursorTrackerTest, ACursorAtAScaledStreamsPixelsIsMeasuredAgainstThePicture) {
  for (double scale : {1.0, 2.0, 1.5}) {
    images.clear();
    source->picture = FakeCursorSource::makePicture(48, 48, {6, 12}, 10);
    source->picture->pixelsPerUnit = scale;
    start();
    clock->runUntilIdle();
    ASSERT_EQ(images.size(), 1u) << scale;
    EXPECT_FLOAT_EQ(images[0].width, float(48 / (1512 * scale))) << scale;
    EXPECT_FLOAT_EQ(images[0].height, float(48 / (1512 * scale))) << scale;
    EXPECT_FLOAT_EQ(images[0].hotX, 6.0f / 48) << scale;
    EXPECT_FLOAT_EQ(images[0].hotY, 12.0f / 48) << scale;
    stop();
    clock->runUntilIdle();
  }
}

TEST_F(CursorTrackerTest, ANewPictureWithTheSameHotSpotAndSizeIsReported) {
  start();
  clock->runUntilIdle();
  source->picture = FakeCursorSource::makePicture(32, 48, {4, 8}, 2);
  clock->advance(CursorTracker::shapeInterval);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[1].png, (Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
  source->picture = FakeCursorSource::makePicture(32, 48, {5, 8}, 2);
  clock->advance(CursorTracker::shapeInterval);
  EXPECT_EQ(images.size(), 3u);
}

TEST_F(CursorTrackerTest, EverythingIsReportedAgainAfterARestart) {
  start();
  clock->advance(seconds(0.5));
  ASSERT_EQ(positions.size(), 1u);
  ASSERT_EQ(images.size(), 1u);
  stop();
  start();
  clock->advance(seconds(0.5));
  EXPECT_EQ(positions.size(), 2u);
  EXPECT_EQ(images.size(), 2u);
}

TEST_F(CursorTrackerTest, StopEndsAllReportsIncludingAShapeAlreadyOnItsWay) {
  // The owner stops the tracker while the main queue is encoding a shape:
  // that shape must not be reported after the stop.
  source->onPng = [this] { stop(); };
  start();
  clock->advance(seconds(1));
  source->onPng = nullptr;
  EXPECT_EQ(positions.size(), 1u);  // sampled before the stop
  source->location = Point{10, 10};
  source->picture = FakeCursorSource::makePicture(16, 16, {0, 0}, 9);
  clock->advance(seconds(1));
  EXPECT_EQ(positions.size(), 1u);
  EXPECT_TRUE(images.empty());
  EXPECT_EQ(source->pngCalls, 1);
}

TEST_F(CursorTrackerTest, AMissingPictureOrFailedEncodingSkipsTheSample) {
  source->picture.reset();
  start();
  clock->advance(seconds(0.5));
  EXPECT_TRUE(images.empty());
  source->pngFails = true;
  source->picture = FakeCursorSource::makePicture(24, 24, {0, 0}, 5);
  clock->advance(seconds(0.5));
  EXPECT_TRUE(images.empty());
  source->pngFails = false;
  source->picture = FakeCursorSource::makePicture(24, 24, {0, 0}, 6);
  clock->advance(seconds(0.5));
  EXPECT_EQ(images.size(), 1u);
}

TEST_F(CursorTrackerTest, ADestroyedTrackerStopsSampling) {
  start();
  clock->advance(seconds(0.1));
  const int calls = source->pngCalls;
  tracker.reset();
  source->picture = FakeCursorSource::makePicture(8, 8, {0, 0}, 7);
  clock->advance(seconds(1));
  EXPECT_EQ(source->pngCalls, calls);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace zyno
