// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/VideoRate.h"

#include <algorithm>
#include <limits>

namespace zyno {

bool VideoRate::record(bool frameReplaced, double now) {
  if (!start) start = now;
  captured += 1;
  if (frameReplaced) replaced += 1;
  if (now - *start < windowLength) return false;

  const int64_t old = bitrate;
  const bool acked = ackDelays > 0;
  const double meanDelay = acked ? ackDelaySum / static_cast<double>(ackDelays) : 0;
  const double least = leastAckDelay.value_or(0);
  const double cleanDelay = least * ackDelayGrowthFactor + ackDelayGrowthSlack;
  const bool roundTripBound = acked && meanDelay <= cleanDelay;
  const bool queue = acked && meanDelay > least * queueGrowthFactor + queueGrowthSlack;
  if (roundTripBound) {
    replaced = 0;
  }
  // The first window after a step has no mean of its own to fall from.
  const bool wasDraining = drainingFrom && acked && meanDelay < *drainingFrom;
  drainingFrom = wasDraining ? std::optional(meanDelay) : std::nullopt;
  if (replaced >= minimumReplacedForDecrease) {
    if (replaced * 5 >= captured && !wasDraining) {
      const int64_t floor = std::min(ceiling, decreaseFloor);
      int64_t lowered = bitrate * 2 / 3;
      if (queue) {
        // The share of the queue a clean window allows.
        const double share = (cleanDelay - least) / (meanDelay - least);
        const double delivered = static_cast<double>(ackedBytes) * 8 / (now - *start);
        const double target =
            std::min(static_cast<double>(bitrate) * share, delivered * queueDeliveredShare);
        lowered =
            std::max(std::min(lowered, static_cast<int64_t>(target)), bitrate / queueCutDivisor);
        drainingFrom = std::numeric_limits<double>::infinity();
      }
      bitrate = std::max(lowered, floor);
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
  ackedBytes = 0;
  return bitrate != old;
}

void VideoRate::recordAck(double seconds, int64_t bytes) {
  leastAckDelay = std::min(leastAckDelay.value_or(seconds), seconds);
  ackDelaySum += seconds;
  ackDelays += 1;
  ackedBytes += bytes;
}

}  // namespace zyno
