// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tray/TrayDetector.h"

#include "base/ThreadCheck.h"
#include "base/WeakCallback.h"

namespace zyno {

// Polls a probe on a serial queue until it says yes. start() posts the first check(), and a failed
// check() posts the next one through schedule(), keeping its handle in next_ for the destructor to
// cancel. Success sets found_ and posts nothing more.
TrayDetector::TrayDetector(std::shared_ptr<SerialQueue> queue, std::function<bool()> probe,
                           std::function<void()> onFound)
    : queue_(std::move(queue)),
      probe_(std::move(probe)),
      onFound_(std::move(onFound)),
      alive_(this) {}

TrayDetector::~TrayDetector() { next_.cancel(); }

void TrayDetector::start() {
  ZYNO_DCHECK_ON(queue_);
  started_ = queue_->now();
  next_ = queue_->postAfter(Duration::zero(), weakCall(alive_.weak(), &TrayDetector::check));
}

void TrayDetector::check() {
  ZYNO_DCHECK_ON(queue_);
  if (found_) return;
  if (probe_()) {
    found_ = true;
    if (onFound_) onFound_();
    return;
  }
  schedule();
}

void TrayDetector::schedule() {
  // The fast checks cover the first two minutes, the one at 120 s included.
  Duration elapsed = queue_->now() - started_;
  // A check at 118 s waits 2 s and lands on 120 s; one at 120 s waits 30 s.
  Duration interval = elapsed + kFastInterval <= kFastPeriod ? kFastInterval : kSlowInterval;
  next_ = queue_->postAfter(interval, weakCall(alive_.weak(), &TrayDetector::check));
}

}  // namespace zyno
