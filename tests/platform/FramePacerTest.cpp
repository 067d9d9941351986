// SPDX-License-Identifier: GPL-3.0-or-later
// The capture streams' pacing rule, on the virtual clock.

#include "platform/FramePacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/ManualQueue.h"

namespace zyno {
namespace {

using std::chrono::milliseconds;

constexpr Duration kInterval = milliseconds(16);

struct FramePacerTest : ::testing::Test {
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.capture"};
  FramePacer pacer{queue, kInterval};
};

TEST_F(FramePacerTest, TheFirstFrameIsDueAtOnceWithoutAChange) {
  EXPECT_EQ(pacer.wait(false), Duration::zero());
  EXPECT_TRUE(pacer.begin(false));
  // A still screen: nothing is due, and nothing but a change makes it due.
  clock->advance(milliseconds(500));
  EXPECT_FALSE(pacer.begin(false));
  EXPECT_EQ(pacer.wait(false), std::nullopt);
}

// The rate-halving fault: a capture that waits for the compositor's next
// picture took most of an interval, and the next frame was counted from its
// end. Counted from its start, the next frame is due soon after it ends.
TEST_F(FramePacerTest, TheIntervalCountsFromTheStartOfTheLastFrame) {
  ASSERT_TRUE(pacer.begin(false));
  clock->advance(milliseconds(12));  // the copy waits for the compositor
  pacer.changed();
  EXPECT_EQ(pacer.wait(false), milliseconds(4));
  EXPECT_FALSE(pacer.begin(false));
  clock->advance(milliseconds(4));
  EXPECT_TRUE(pacer.begin(false));
  // A capture longer than the interval makes the next due at once.
  clock->advance(milliseconds(20));
  pacer.changed();
  EXPECT_EQ(pacer.wait(false), Duration::zero());
  EXPECT_TRUE(pacer.begin(false));
}

// Whatever the time, a frame the consumer has not taken up holds the next
// one off, and the producer sleeps until the consumer wakes it.
TEST_F(FramePacerTest, AWaitingFrameHoldsTheNextOff) {
  ASSERT_TRUE(pacer.begin(false));
  pacer.changed();
  clock->advance(milliseconds(100));
  EXPECT_FALSE(pacer.begin(true));
  EXPECT_EQ(pacer.wait(true), std::nullopt);
  EXPECT_TRUE(pacer.hasChange());  // the change is still there once it is taken
  EXPECT_TRUE(pacer.begin(false));
  EXPECT_FALSE(pacer.hasChange());
}

// Changes that come while the interval runs make one frame, at its end.
TEST_F(FramePacerTest, ChangesWithinAnIntervalMakeOneFrame) {
  ASSERT_TRUE(pacer.begin(false));
  int frames = 0;
  for (int ms = 1; ms <= 32; ++ms) {
    clock->advance(milliseconds(1));
    pacer.changed();
    if (pacer.begin(false)) ++frames;
  }
  EXPECT_EQ(frames, 2);  // at 16 and 32 ms
}

TEST_F(FramePacerTest, AFrameThatCouldNotBeMadeIsTriedAgainAnIntervalLater) {
  ASSERT_TRUE(pacer.begin(false));
  clock->advance(milliseconds(40));
  pacer.changed();
  ASSERT_TRUE(pacer.begin(false));
  clock->advance(milliseconds(3));
  pacer.deferred();  // every buffer was still held downstream
  EXPECT_TRUE(pacer.hasChange());
  EXPECT_EQ(pacer.wait(false), kInterval);
  clock->advance(kInterval - milliseconds(1));
  EXPECT_FALSE(pacer.begin(false));
  clock->advance(milliseconds(1));
  EXPECT_TRUE(pacer.begin(false));
}

}  // namespace
}  // namespace zyno
