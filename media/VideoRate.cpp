// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/VideoRate.h"

#include <algorithm>

namespace zyno {

bool VideoRate::record(bool frameReplaced, double now) {
  if (!start) start = now;
  captured += 1;
  if (frameReplaced) replaced += 1;
  if (now - *start < windowLength) return false;

  const int64_t old = bitrate;
  const bool roundTripBound =
      ackDelays > 0 && ackDelaySum / static_cast<double>(ackDelays) <=
                           *leastAckDelay * ackDelayGrowthFactor + ackDelayGrowthSlack;
  if (roundTripBound) {
    replaced = 0;
  }
  if (replaced >= minimumReplacedForDecrease) {
    if (replaced * 5 >= captured) {
      bitrate = std::max(bitrate * 2 / 3, std::min(ceiling, decreaseFloor));
    }
    cleanWindows = 0;
  } else if (replaced == 1 || captured < minimumCleanWindowFrames) {
    cleanWindows = 0;
  } else {
    cleanWindows += 1;
    if (cleanWindows >= cleanWindowsBeforeIncrease) {
      bitrate = std::min(bitrate + bitrate / 5, ceiling);
      cleanWindows = 0;
    }
  }
  // The frame that closes a window opens the next one, so windows never leave
  // gaps even after a long still period.
  start = now;
  captured = 0;
  replaced = 0;
  ackDelaySum = 0;
  ackDelays = 0;
  return bitrate != old;
}

void VideoRate::recordAckDelay(double seconds) {
  leastAckDelay = std::min(leastAckDelay.value_or(seconds), seconds);
  ackDelaySum += seconds;
  ackDelays += 1;
}

}  // namespace zyno
