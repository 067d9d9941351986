// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/SerialQueue.h"

namespace zyno {

void DelayedTask::run() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::pending) return;
    state_ = State::running;
    fn = std::move(fn_);
  }
  fn();
  std::lock_guard lock(mutex_);
  state_ = State::done;
}

void DelayedTask::cancel() {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::pending) return;
    state_ = State::cancelled;
    dropped = std::move(fn_);
  }
  // Captured state is released outside the lock: its destructors may post.
}

bool DelayedTask::cancelled() const {
  std::lock_guard lock(mutex_);
  return state_ == State::cancelled;
}

}  // namespace zyno
