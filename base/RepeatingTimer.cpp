// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/RepeatingTimer.h"

namespace zyno {

// Each tick is a one-shot delayed task that posts its successor and then calls the function. Tasks
// hold the state weakly, so once the timer lets go of it, a leftover task does nothing.
struct RepeatingTimer::State {
  SerialQueue* queue;
  Duration interval;
  TimePoint next;
  std::function<void()> fn;
  TaskHandle pending;
  bool cancelled = false;
};

void RepeatingTimer::start(SerialQueue& queue, Duration interval, std::function<void()> fn) {
  cancel();
  state_ = std::make_shared<State>();
  state_->queue = &queue;
  state_->interval = interval;
  state_->next = queue.now() + interval;
  state_->fn = std::move(fn);
  schedule(state_);
}

void RepeatingTimer::schedule(const std::shared_ptr<State>& state) {
  // Deadlines advance by whole intervals from the start so ticks do not drift.
  Duration delay = state->next - state->queue->now();
  // A late timer catches up: interval 10, first tick run at 35, then those due at 20 and 30 follow
  // without delay.
  if (delay < Duration::zero()) delay = Duration::zero();
  std::weak_ptr<State> weak = state;
  state->pending = state->queue->postAfter(delay, [weak] {
    auto s = weak.lock();
    if (!s || s->cancelled) return;
    s->next += s->interval;
    schedule(s);
    // Last, so that a cancel() from inside fn also reaches the tick just posted.
    s->fn();
  });
}

void RepeatingTimer::cancel() {
  if (!state_) return;
  state_->cancelled = true;
  state_->pending.cancel();
  state_.reset();
}

}  // namespace zyno
