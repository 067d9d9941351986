// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Deterministic queues for tests. Several ManualQueues share one VirtualClock;
// time moves only when the test calls advance(). Functions run on the thread
// that calls advance() or runUntilIdle(), never by themselves.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/SerialQueue.h"
#include "base/TaskPool.h"

namespace zyno {

class ManualQueue;

class VirtualClock : public std::enable_shared_from_this<VirtualClock> {
 public:
  static std::shared_ptr<VirtualClock> create();

  TimePoint now() const;
  // Runs every task due up to now + d, on every queue of this clock, in
  // deadline order (ties in posting order), including tasks those tasks post.
  // The clock reads each task's deadline while it runs, then now + d.
  void advance(Duration d);
  // Runs every task already due, and those they post, without moving time.
  void runUntilIdle();
  // Tasks posted and not yet run or cancelled, on all queues.
  size_t pendingCount() const;

 private:
  friend class ManualQueue;
  struct Entry {
    TimePoint deadline;
    uint64_t sequence;
    std::shared_ptr<DelayedTask> task;
    ManualQueue* queue;
  };
  void add(ManualQueue* queue, TimePoint deadline, std::shared_ptr<DelayedTask> task);
  void forget(ManualQueue* queue);
  bool runNext(TimePoint limit);

  mutable std::mutex mutex_;
  TimePoint now_{};
  uint64_t sequence_ = 0;
  std::vector<Entry> entries_;
};

class ManualQueue final : public SerialQueue {
 public:
  ManualQueue(std::shared_ptr<VirtualClock> clock, std::string label);
  ~ManualQueue() override;

  void post(std::function<void()> fn) override;
  TaskHandle postAfter(Duration delay, std::function<void()> fn) override;
  TimePoint now() const override { return clock_->now(); }
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  VirtualClock& clock() { return *clock_; }

  // Runs `fn` at once on the calling thread as a task of this queue
  // (isCurrent() is true inside), without running anything else that is
  // pending. Tests call entry points whose rule is "this queue only" so.
  template <typename F>
  decltype(auto) runAsTask(F&& fn) {
    Entered entered(this);
    return std::forward<F>(fn)();
  }

 private:
  friend class VirtualClock;
  struct Entered {
    explicit Entered(const ManualQueue* queue);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    const ManualQueue* previous;
  };
  std::shared_ptr<VirtualClock> clock_;
  std::string label_;
};

// Runs spawned tasks on a manual queue, so they interleave deterministically.
class ManualTaskPool final : public TaskPool {
 public:
  explicit ManualTaskPool(ManualQueue& queue) : queue_(queue) {}
  void spawn(std::function<void()> task) override { queue_.post(std::move(task)); }

 private:
  ManualQueue& queue_;
};

}  // namespace zyno
