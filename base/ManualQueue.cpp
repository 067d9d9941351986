// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ManualQueue.h"

#include <algorithm>
#include <utility>

namespace zyno {
namespace {
// Runs posted functions in virtual time. Queues put their tasks into the list of a shared clock,
// and runNext() takes the earliest due one out under the mutex, moves the time to its deadline and
// runs it unlocked, so that it can post more. A thread-local pointer marks the queue whose task is
// running, for isCurrent().
thread_local const ManualQueue* currentQueue = nullptr;
}

std::shared_ptr<VirtualClock> VirtualClock::create() {
  return std::shared_ptr<VirtualClock>(new VirtualClock());
}

TimePoint VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::add(ManualQueue* queue, TimePoint deadline, std::shared_ptr<DelayedTask> task) {
  std::lock_guard lock(mutex_);
  entries_.push_back({deadline, sequence_++, std::move(task), queue});
}

void VirtualClock::forget(ManualQueue* queue) {
  // Outlives the lock below, so captured objects are destroyed with the mutex free and may use the
  // clock.
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = std::stable_partition(entries_.begin(), entries_.end(),
                                    [queue](const Entry& e) { return e.queue != queue; });
    dropped.assign(std::make_move_iterator(it), std::make_move_iterator(entries_.end()));
    entries_.erase(it, entries_.end());
  }
}

bool VirtualClock::runNext(TimePoint limit) {
  Entry next;
  {
    std::lock_guard lock(mutex_);
    auto earliest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->deadline > limit) continue;
      if (earliest == entries_.end() || it->deadline < earliest->deadline ||
          (it->deadline == earliest->deadline && it->sequence < earliest->sequence)) {
        earliest = it;
      }
    }
    if (earliest == entries_.end()) return false;
    next = std::move(*earliest);
    entries_.erase(earliest);
    now_ = std::max(now_, next.deadline);
  }
  // Put back afterwards rather than cleared, since a task may itself run the clock and return to
  // its own queue.
  const ManualQueue* previous = std::exchange(currentQueue, next.queue);
  next.task->run();
  currentQueue = previous;
  return true;
}

void VirtualClock::advance(Duration d) {
  const TimePoint target = now() + d;
  while (runNext(target)) {
  }
  std::lock_guard lock(mutex_);
  // With the time at 0, advance(5) may run a task at 1 that calls advance(10); the time is then 11
  // and must not fall back to 5.
  now_ = std::max(now_, target);
}

void VirtualClock::runUntilIdle() {
  // A task that always reposts itself without delay keeps this loop from ending.
  while (runNext(now())) {
  }
}

size_t VirtualClock::pendingCount() const {
  std::lock_guard lock(mutex_);
  // Cancelling leaves the entry in the list until it falls due or its queue goes.
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const Entry& e) { return !e.task->cancelled(); }));
}

ManualQueue::ManualQueue(std::shared_ptr<VirtualClock> clock, std::string label)
    : clock_(std::move(clock)), label_(std::move(label)) {}

ManualQueue::~ManualQueue() { clock_->forget(this); }

void ManualQueue::post(std::function<void()> fn) { postAfter(Duration::zero(), std::move(fn)); }

TaskHandle ManualQueue::postAfter(Duration delay, std::function<void()> fn) {
  auto task = std::make_shared<DelayedTask>(std::move(fn));
  clock_->add(this, clock_->now() + std::max(delay, Duration::zero()), task);
  return TaskHandle(task);
}

bool ManualQueue::isCurrent() const { return currentQueue == this; }

}  // namespace zyno

namespace zyno {

ManualQueue::Entered::Entered(const ManualQueue* queue)
    : previous(std::exchange(currentQueue, queue)) {}

ManualQueue::Entered::~Entered() { currentQueue = previous; }

}  // namespace zyno
