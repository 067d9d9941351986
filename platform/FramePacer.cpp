// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FramePacer.h"

#include <algorithm>
#include <chrono>

namespace zyno {

FramePacer::FramePacer(const SerialQueue& clock, Duration minimumInterval)
    : clock_(clock), interval_(std::max(minimumInterval, Duration::zero())) {}

bool FramePacer::begin(bool consumerWaiting) {
  if (!changed_ || consumerWaiting) return false;
  const TimePoint now = clock_.now();
  if (nextAllowed_ && now < *nextAllowed_) return false;
  nextAllowed_ = now + interval_;
  changed_ = false;
  return true;
}

void FramePacer::deferred() {
  changed_ = true;
  // Never sooner than a millisecond: with no interval, a dry pool would spin.
  nextAllowed_ = clock_.now() + std::max<Duration>(interval_, std::chrono::milliseconds(1));
}

std::optional<Duration> FramePacer::wait(bool consumerWaiting) const {
  if (!changed_ || consumerWaiting) return std::nullopt;
  if (!nextAllowed_) return Duration::zero();
  return std::max(*nextAllowed_ - clock_.now(), Duration::zero());
}

}  // namespace zyno
