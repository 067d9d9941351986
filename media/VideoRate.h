// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The adaptive bitrate of one encoder. The streamer never queues video, so the
// share of captured frames that replace one still waiting to be encoded tells
// whether the bitrate suits the link: too many replacements lower it quickly,
// several clean half-second windows raise it slowly, never above where the
// encoder started. A plain value, touched only on the capture queue.

#include <cstdint>
#include <optional>

namespace zyno {

struct VideoRate {
  static constexpr double windowLength = 0.5;  // seconds
  static constexpr int64_t minimumReplacedForDecrease = 2;
  static constexpr int64_t decreaseFloor = 1'000'000;  // bits per second
  static constexpr int64_t minimumCleanWindowFrames = 8;
  static constexpr int64_t cleanWindowsBeforeIncrease = 3;

  // Ceiling and bitrate both start at the encoder's starting bitrate.
  explicit VideoRate(int64_t startBitrate = 12'000'000)
      : ceiling(startBitrate), bitrate(startBitrate) {}

  // Counts one complete captured frame at `now` (seconds on the capture
  // queue's clock); `frameReplaced` when it replaced a frame still waiting.
  // True exactly when `bitrate` changed and the encoder should be told.
  bool record(bool frameReplaced, double now);

  int64_t ceiling;
  int64_t bitrate;
  std::optional<double> start;  // when the current window opened
  int64_t captured = 0;
  int64_t replaced = 0;
  int64_t cleanWindows = 0;

  bool operator==(const VideoRate&) const = default;
};

}  // namespace zyno
