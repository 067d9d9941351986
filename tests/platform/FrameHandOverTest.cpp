// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of captured frames to the capture queue, on a manual queue.

#include "platform/FrameHandOver.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ManualQueue.h"
#include "platform/ScreenCapture.h"

namespace zyno {
namespace {

// Drives the hand-over of frames from a producer to callbacks on a queue that runs only when the
// test runs the clock. deliver and end put something in, and runUntilIdle lets the queue call back
// with the frame, the end and the notice that a frame was taken, which the fixture records.
// Between the two steps, waiting tells that a frame is pending. The last two tests build their own
// hand-over, because their frame callbacks call back into it.
struct FrameHandOverTest : ::testing::Test {
  FrameHandOverTest()
      : clock(VirtualClock::create()),
        queue(clock, "zyno.capture"),
        handOver(
            queue, [this](FrameRef f) { frames.push_back(f); },
            [this](std::optional<Error> e) { stops.push_back(std::move(e)); },
            [this] { ++taken; }) {}

  static FrameRef frame() { return std::make_shared<PixelBuffer>(); }

  std::shared_ptr<VirtualClock> clock;
  ManualQueue queue;
  std::vector<FrameRef> frames;
  std::vector<std::optional<Error>> stops;
  int taken = 0;
  // Declared last, so it is built after the queue it uses and the lists its callbacks fill, and
  // destroyed before them.
  FrameHandOver handOver;
};

TEST_F(FrameHandOverTest, AFrameWaitsUntilTheQueueTakesItUp) {
  EXPECT_FALSE(handOver.waiting());
  auto f = frame();
  handOver.deliver(f);
  EXPECT_TRUE(handOver.waiting());
  EXPECT_TRUE(frames.empty());
  clock->runUntilIdle();
  EXPECT_FALSE(handOver.waiting());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], f);
  EXPECT_EQ(taken, 1);
}

TEST_F(FrameHandOverTest, AfterCloseNothingArrivesAndTheProducerIsNotHeldUp) {
  handOver.deliver(frame());
  handOver.end(captureError(CaptureError::displayGone, "gone"));
  // Closed before the queue has run, so the frame and the end are both still pending and must be
  // dropped.
  handOver.close();
  clock->runUntilIdle();
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(taken, 0);
  EXPECT_FALSE(handOver.waiting());
}

TEST_F(FrameHandOverTest, TheEndIsToldOnceAndEndsTheFrames) {
  handOver.end(captureError(CaptureError::displayGone, "gone"));
  // The first reason wins: this one is dropped, and so is the frame delivered after it.
  handOver.end(captureError(CaptureError::connectionLost, "lost"));
  handOver.deliver(frame());
  clock->runUntilIdle();
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_TRUE(stops[0]);
  EXPECT_TRUE(isCaptureError(*stops[0], CaptureError::displayGone));
  EXPECT_TRUE(frames.empty());
}

// The producer's wake-up comes before the consumer's work on the frame, so
// the next frame is made while this one is consumed, not after.
TEST(FrameHandOverOrderTest, TheProducerIsFreedBeforeTheFrameIsConsumed) {
  auto clock = VirtualClock::create();
  ManualQueue queue(clock, "zyno.capture");
  std::vector<std::string> events;
  // Declared empty first, so that the callback can capture it by reference and ask it while it
  // runs.
  std::unique_ptr<FrameHandOver> handOver;
  handOver = std::make_unique<FrameHandOver>(
      queue,
      [&](FrameRef) { events.push_back(handOver->waiting() ? "frame, waiting" : "frame, free"); },
      [](std::optional<Error>) {}, [&] { events.emplace_back("taken"); });
  handOver->deliver(std::make_shared<PixelBuffer>());
  clock->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"taken", "frame, free"}));
}

TEST(FrameHandOverCloseTest, ACallbackMayCloseItsOwnHandOver) {
  auto clock = VirtualClock::create();
  ManualQueue queue(clock, "zyno.capture");
  int calls = 0;
  std::unique_ptr<FrameHandOver> handOver;
  handOver = std::make_unique<FrameHandOver>(
      queue,
      [&](FrameRef) {
        ++calls;
        handOver->close();
      },
      [](std::optional<Error>) {}, [] {});
  handOver->deliver(std::make_shared<PixelBuffer>());
  // Both deliveries come before the queue runs and the first callback closes, so a second call
  // would show that close did not take effect at once.
  handOver->deliver(std::make_shared<PixelBuffer>());
  clock->runUntilIdle();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zyno
