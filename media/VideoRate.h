// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The adaptive bitrate of one encoder. The streamer never queues video, so the
// share of captured frames that replace one still waiting to be encoded tells
// whether the bitrate suits the link: too many replacements lower it quickly,
// several clean half-second windows raise it slowly, never above where the
// encoder started. A plain value, touched only on the capture queue.
//
// Frames are also replaced while the acknowledgement window waits out a long
// round trip on a link with room to spare, which the count alone takes for a
// full link: on a 60 ms round trip it held the stream at a third of what the
// link carried. So when the session reports acknowledgement delays, a window
// whose delays stayed near the least one seen (no queue building up on the
// way) counts as clean whatever it replaced; one whose delays grew follows the
// count as before. With no delays reported the count is the whole rule.
//
// Frames go out only as acknowledgements come back, so no more than a few are
// ever on the way, and the queue they meet on a full link grows with their
// size, that is with the bitrate. A window whose mean delay is far past the
// least (a link that fell from 20 to 3 Mbit/s) lowers the bitrate in one step
// by the share that brings the queue back to what a clean window allows (at
// most to an eighth), rather than by a third a window while the queue grows;
// the window after such a step brings acknowledgements of frames sent before
// it and does not lower the bitrate again, nor does any later window whose
// mean delay fell below the one before it (the queue still draining).
//
// A standing queue also means the link was busy all window, so the bytes
// acknowledged in it are what the link carries: the step goes at least to a
// share of that, which one step of the delay share alone overshot when the
// link fell far (20 to 3 Mbit/s took two steps a second apart).

#include <cstdint>
#include <optional>

namespace zyno {

struct VideoRate {
  static constexpr double windowLength = 0.5;  // seconds
  static constexpr int64_t minimumReplacedForDecrease = 2;
  static constexpr int64_t decreaseFloor = 1'000'000;  // bits per second
  static constexpr int64_t minimumCleanWindowFrames = 8;
  static constexpr int64_t cleanWindowsBeforeIncrease = 3;
  // A window's mean acknowledgement delay up to this much above the least
  // delay seen means nothing is queueing on the way (jitter and the frames'
  // own transmission time fit in it).
  static constexpr double ackDelayGrowthFactor = 1.5;
  static constexpr double ackDelayGrowthSlack = 0.040;  // seconds
  // A window's mean delay past this is a standing queue.
  static constexpr double queueGrowthFactor = 2.0;
  static constexpr double queueGrowthSlack = 0.080;  // seconds
  // The deepest one step goes.
  static constexpr int64_t queueCutDivisor = 8;
  // The share of the rate acknowledged in a standing queue's window that
  // the step leaves, so that the queue drains.
  static constexpr double queueDeliveredShare = 0.8;

  // Ceiling and bitrate both start at the encoder's starting bitrate.
  explicit VideoRate(int64_t startBitrate = 12'000'000)
      : ceiling(startBitrate), bitrate(startBitrate) {}

  // Counts one complete captured frame at `now` (seconds on the capture
  // queue's clock); `frameReplaced` when it replaced a frame still waiting.
  // True exactly when `bitrate` changed and the encoder should be told.
  bool record(bool frameReplaced, double now);
  // One frame's time from send to acknowledgement, in seconds, and its size
  // in bytes, counted in the current window.
  void recordAck(double seconds, int64_t bytes);

  int64_t ceiling;
  int64_t bitrate;
  std::optional<double> start;  // when the current window opened
  int64_t captured = 0;
  int64_t replaced = 0;
  int64_t cleanWindows = 0;
  std::optional<double> leastAckDelay;  // over the encoder's life
  double ackDelaySum = 0;               // in the current window
  int64_t ackDelays = 0;
  int64_t ackedBytes = 0;  // in the current window
  // Set while a step for a standing queue was taken and the mean delay has
  // fallen in every window since: the last such window's mean (infinite
  // right after the step).
  std::optional<double> drainingFrom;

  bool operator==(const VideoRate&) const = default;
};

}  // namespace zyno
