// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/VideoRate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyno {
namespace {

// Feeds one complete window of `captured` frames, the first `replaced` of
// them replacing a waiting frame, closed by its last frame exactly 0.5 s after
// the window opened. Returns what the closing frame reported.
bool feedWindow(VideoRate& rate, int captured, int replaced) {
  // An unset start means nothing was recorded yet, so the first frame fed here opens the window as
  // well as counting in it.
  const bool fresh = !rate.start;
  // Steps are sized so the last frame lands on opened + 0.5: 30 frames are 0.5/29 s apart in a
  // fresh window and 0.5/30 s apart in a later one. The fresh form divides by captured - 1, so a
  // first window needs at least two frames.
  const double opened = rate.start.value_or(100.0);
  bool changed = false;
  for (int i = 0; i < captured; ++i) {
    // A fresh rate is opened by the first frame itself; later windows were
    // opened by the frame that closed the previous one.
    const double t = fresh ? opened + 0.5 * i / (captured - 1) : opened + 0.5 * (i + 1) / captured;
    changed = rate.record(i < replaced, t);
    if (i + 1 < captured) {
      EXPECT_FALSE(changed) << "window closed early at frame " << i;
    }
  }
  EXPECT_EQ(rate.captured, 0) << "the closing frame starts an empty window";
  return changed;
}

struct Window {
  int captured;
  int replaced;
  int64_t bitrateAfter;
  int64_t cleanWindowsAfter;
};

struct Case {
  std::string name;
  int64_t ceiling;
  int64_t bitrate;
  std::vector<Window> windows;
};

TEST(VideoRateTest, WindowsMoveTheBitrate) {
  // 6 of 30 replaced is exactly a fifth, so 12 Mbit/s falls to two thirds, 8; 5 of 30 only clears
  // the clean count. A clean window needs eight frames, and the third in a row multiplies by 1.2:
  // 8 becomes 9.6, while 13.2 from 11 is cut to 12. The floor lifts 888,888 to 1 Mbit/s, but a
  // ceiling below the floor wins, so 700,000 stays.
  const std::vector<Case> cases = {
      {"a fifth replaced lowers by a third", 12'000'000, 12'000'000, {{30, 6, 8'000'000, 0}}},
      {"under a fifth keeps it and resets the clean count",
       12'000'000,
       8'000'000,
       {{10, 0, 8'000'000, 1}, {10, 0, 8'000'000, 2}, {30, 5, 8'000'000, 0}}},
      {"one replaced frame never lowers",
       12'000'000,
       12'000'000,
       {{2, 1, 12'000'000, 0}, {60, 1, 12'000'000, 0}, {8, 1, 12'000'000, 0}}},
      {"three clean windows raise by a fifth",
       12'000'000,
       8'000'000,
       {{8, 0, 8'000'000, 1}, {8, 0, 8'000'000, 2}, {8, 0, 9'600'000, 0}}},
      {"a short window resets the clean count",
       12'000'000,
       8'000'000,
       {{8, 0, 8'000'000, 1},
        {8, 0, 8'000'000, 2},
        {7, 0, 8'000'000, 0},
        {8, 0, 8'000'000, 1},
        {8, 0, 8'000'000, 2},
        {8, 0, 9'600'000, 0}}},
      {"increases stop at the ceiling",
       12'000'000,
       11'000'000,
       {{8, 0, 11'000'000, 1},
        {8, 0, 11'000'000, 2},
        {8, 0, 12'000'000, 0},
        {8, 0, 12'000'000, 1},
        {8, 0, 12'000'000, 2},
        {8, 0, 12'000'000, 0}}},
      {"decreases stop at 1 Mbit/s",
       2'000'000,
       2'000'000,
       {{10, 10, 1'333'333, 0}, {10, 10, 1'000'000, 0}, {10, 10, 1'000'000, 0}}},
      {"HEVC at 1 Mbit/s stays at its 700 kbit/s ceiling",
       700'000,
       700'000,
       {{10, 10, 700'000, 0}, {8, 0, 700'000, 1}, {8, 0, 700'000, 2}, {8, 0, 700'000, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One rate runs through all windows of a case, so the clean count and opening time carry over
    // and the order of the windows matters.
    VideoRate rate(c.ceiling);
    rate.bitrate = c.bitrate;
    for (size_t i = 0; i < c.windows.size(); ++i) {
      SCOPED_TRACE("window " + std::to_string(i));
      const Window& w = c.windows[i];
      const int64_t before = rate.bitrate;
      // The flag tells whether the bitrate moved, not whether a window closed: a third clean
      // window at the ceiling clears the count yet returns false.
      EXPECT_EQ(feedWindow(rate, w.captured, w.replaced), w.bitrateAfter != before);
      EXPECT_EQ(rate.bitrate, w.bitrateAfter);
      EXPECT_EQ(rate.cleanWindows, w.cleanWindowsAfter);
      EXPECT_EQ(rate.ceiling, c.ceiling);
    }
  }
}

TEST(VideoRateTest, StartsAtItsCeilingWithEmptyCounters) {
  const VideoRate rate(8'400'000);
  EXPECT_EQ(rate.ceiling, 8'400'000);
  EXPECT_EQ(rate.bitrate, 8'400'000);
  EXPECT_FALSE(rate.start);
  EXPECT_EQ(rate.captured + rate.replaced + rate.cleanWindows, 0);
}

TEST(VideoRateTest, OnlyCapturedFramesCloseAWindow) {
  VideoRate rate(12'000'000);
  EXPECT_FALSE(rate.record(true, 10.0));
  EXPECT_FALSE(rate.record(true, 10.49));
  EXPECT_EQ(rate.captured, 2);
  EXPECT_EQ(rate.replaced, 2);
  // A still screen delivers nothing for a minute; the next frame closes one
  // long window holding all three frames.
  EXPECT_TRUE(rate.record(false, 70.0));
  // Two of three frames replaced is over a fifth, so 12 Mbit/s loses a third however long the
  // window lasted.
  EXPECT_EQ(rate.bitrate, 8'000'000);
  EXPECT_EQ(*rate.start, 70.0) << "the next window opens at the closing frame, without a gap";
}

// A frame's bytes too many for what the link delivered to bound a step.
constexpr int64_t kLargeFrame = 1'000'000;

// Windows whose frames were acknowledged after `ackDelay` seconds each.
struct AckedWindow {
  int captured;
  int replaced;
  // Negative when the window gets no acknowledgement at all.
  double ackDelay;
  int64_t bitrateAfter;
};

TEST(VideoRateTest, AcknowledgementDelaysTellARoundTripFromAFullLink) {
  struct AckedCase {
    std::string name;
    int64_t bitrate;
    std::vector<AckedWindow> windows;
  };
  // With a least delay of 50 ms the limit is 50 x 1.5 + 40 = 115 ms: 114 counts as clean despite
  // 10 of 30 replaced, 117 does not. With 60 ms the limit is 130, so 150 lowers.
  const std::vector<AckedCase> cases = {
      {"replaced while acks take the round trip: clean, so it rises",
       8'000'000,
       {{30, 10, 0.060, 8'000'000}, {30, 10, 0.062, 8'000'000}, {30, 10, 0.058, 9'600'000}}},
      {"replaced while acks grow past the least delay: lowered as before",
       12'000'000,
       {{8, 0, 0.060, 12'000'000}, {30, 10, 0.150, 8'000'000}}},
      {"growth within a half and 40 ms of the least delay is no queue",
       8'000'000,
       {{30, 10, 0.050, 8'000'000}, {30, 10, 0.114, 8'000'000}, {30, 10, 0.110, 9'600'000}}},
      {"just past that: lowered",
       12'000'000,
       {{30, 10, 0.050, 12'000'000}, {30, 10, 0.117, 8'000'000}}},
      {"a window with no acknowledgement follows the count",
       12'000'000,
       {{30, 10, 0.060, 12'000'000}, {30, 10, -1, 8'000'000}}},
  };
  for (const AckedCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoRate rate(12'000'000);
    rate.bitrate = c.bitrate;
    for (size_t i = 0; i < c.windows.size(); ++i) {
      SCOPED_TRACE("window " + std::to_string(i));
      const AckedWindow& w = c.windows[i];
      if (w.ackDelay >= 0) {
        // Delays go in before the frames, because the last frame fed closes the window and judges
        // it by what was gathered until then.
        for (int k = 0; k < w.captured; ++k) rate.recordAck(w.ackDelay, kLargeFrame);
      }
      feedWindow(rate, w.captured, w.replaced);
      EXPECT_EQ(rate.bitrate, w.bitrateAfter);
      EXPECT_EQ(rate.ackDelays, 0) << "each window counts its own delays";
    }
  }
}

TEST(VideoRateTest, AStandingQueueLowersTheBitrateInOneStepAndTheWindowAfterDrains) {
  struct QueueCase {
    std::string name;
    std::vector<double> delays;  // of windows after a first at 50 ms
    std::vector<int64_t> bitratesAfter;
    // Ten frames of the default size in half a second make 160 Mbit/s, far above these bitrates,
    // so the delay alone decides.
    int64_t frameBytes = kLargeFrame;  // each of the ten acknowledged a window
  };
  // A clean window's mean is up to 115 ms here; a standing queue past 180 ms.
  const std::vector<QueueCase> cases = {
      {"a queue of 200 ms: to the share of it a clean window allows", {0.250}, {3'900'000}},
      {"never deeper than an eighth in one step", {0.900}, {1'500'000}},
      {"a queue short of a third's worth of that: a third, as before", {0.170}, {8'000'000}},
      {"the window after the step is its own frames draining",
       {0.250, 0.250, 0.250},
       {3'900'000, 3'900'000, 1'267'500}},
      {"and so is every later one whose delays fell, until they rise again",
       {0.250, 0.300, 0.200, 0.150, 0.170},
       {3'900'000, 3'900'000, 3'900'000, 3'900'000, 2'600'000}},
      // Ten frames of 18,750 bytes in half a second: 3 Mbit/s.
      {"a link that fell far: to four fifths of what it carried", {0.250}, {2'400'000}, 18'750},
      {"that too never deeper than an eighth", {0.250}, {1'500'000}, 1'000},
      {"what it carried is no bound short of a standing queue", {0.170}, {8'000'000}, 1'000},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoRate rate(12'000'000);
    // This clean window sets the least delay of 50 ms that the later queues are measured against.
    for (int k = 0; k < 8; ++k) rate.recordAck(0.050, kLargeFrame);
    feedWindow(rate, 8, 0);
    for (size_t i = 0; i < c.delays.size(); ++i) {
      SCOPED_TRACE("window " + std::to_string(i));
      for (int k = 0; k < 10; ++k) rate.recordAck(c.delays[i], c.frameBytes);
      feedWindow(rate, 30, 10);
      // The shares come from delays held in floating point, so the result may miss the round
      // figure by a bit or so.
      EXPECT_NEAR(static_cast<double>(rate.bitrate), static_cast<double>(c.bitratesAfter[i]), 2);
      EXPECT_EQ(rate.ackedBytes, 0) << "each window counts its own bytes";
    }
  }
}

}  // namespace
}  // namespace zyno
