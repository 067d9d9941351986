// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When a capture stream may begin its next frame: something changed since
// the last frame began, the consumer has taken up the last frame (no more
// than one ever waits on its queue), and the minimum frame interval has
// passed since the last frame began. The interval counts from the start of
// one capture to the start of the next, never from the end of one: a
// capture that waits for the display server's next picture would otherwise
// miss the picture after it and halve the rate. Portable; every capture
// backend's producer uses it.
//
// Time is `clock`'s (SerialQueue::now()), so the rule runs on the virtual
// clock in tests. Threads: one producer thread at a time; `clock` only
// for now(), which any thread may call.

#include <optional>

#include "base/SerialQueue.h"

namespace zyno {

class FramePacer {
 public:
  FramePacer(const SerialQueue& clock, Duration minimumInterval);

  // Something shown changed (damage, a cursor move, a new picture); the
  // first frame is due without one.
  void changed() { changed_ = true; }
  bool hasChange() const { return changed_; }

  // Whether a frame may begin now, given whether the consumer still has the
  // last one waiting. When true the frame counts as begun now: the change is
  // taken, and the next may begin one interval from now.
  bool begin(bool consumerWaiting);
  // The frame begun could not be made (no free buffer): the change stays,
  // and the next try is one interval (at least a millisecond) from now.
  void deferred();

  // How long the producer may sleep before begin() could say yes; nothing
  // when only a change or the consumer's taking the frame can make it due.
  std::optional<Duration> wait(bool consumerWaiting) const;

  Duration interval() const { return interval_; }

 private:
  const SerialQueue& clock_;
  const Duration interval_;
  bool changed_ = true;
  std::optional<TimePoint> nextAllowed_;  // nothing: no frame began yet
};

}  // namespace zyno
