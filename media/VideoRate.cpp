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
  const double elapsed = now - *start;
  const double meanDelay = ackDelays > 0 ? ackDelaySum / static_cast<double>(ackDelays) : 0;
  const bool roundTripBound =
      ackDelays > 0 && meanDelay <= *leastAckDelay * ackDelayGrowthFactor + ackDelayGrowthSlack;
  if (roundTripBound) {
    replaced = 0;
  }
  if (replaced >= minimumReplacedForDecrease) {
    if (replaced * 5 >= captured) {
      std::optional<double> delivered;  // bits per second
      if (ackedBytes > 0 && ackDelays >= minimumAcksForDelivered && elapsed > 0) {
        delivered = static_cast<double>(ackedBytes) * 8 / elapsed;
      }
      const int64_t floor = std::min(ceiling, decreaseFloor);
      if (delivered && static_cast<double>(bitrate) <= *delivered) {
        // Draining a queue from before; the link carries this bitrate.
      } else if (delivered && meanDelay > *leastAckDelay * queueGrowthFactor + queueGrowthSlack) {
        bitrate = std::max({static_cast<int64_t>(*delivered * deliveredShare), bitrate / 4, floor});
        linkEstimate = static_cast<int64_t>(*delivered);
        linkEstimateAt = now;
      } else {
        bitrate = std::max(bitrate * 2 / 3, floor);
      }
    }
    cleanWindows = 0;
  } else if (replaced == 1 || captured < minimumCleanWindowFrames) {
    cleanWindows = 0;
  } else {
    cleanWindows += 1;
    if (cleanWindows >= cleanWindowsBeforeIncrease) {
      int64_t limit = ceiling;
      if (linkEstimate && now - linkEstimateAt < linkMemory) {
        limit = std::min(limit, std::max(bitrate, *linkEstimate));
      }
      bitrate = std::min(bitrate + bitrate / 5, limit);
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

void VideoRate::recordAckDelay(double seconds, int64_t bytes) {
  leastAckDelay = std::min(leastAckDelay.value_or(seconds), seconds);
  ackDelaySum += seconds;
  ackDelays += 1;
  ackedBytes += bytes;
}

}  // namespace zyno
