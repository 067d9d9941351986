// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial queue runs the functions posted to it one at a time, in order.
// Production queues run on their own thread (AsioQueue) or the main thread;
// tests use ManualQueue on a VirtualClock so time-based rules run instantly.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zyno {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

// Seconds as a double, the unit the host's rules are stated in.
constexpr Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// Shared between a queue and the handle of one delayed task.
class DelayedTask {
 public:
  explicit DelayedTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  // Runs the function unless it was cancelled; at most once.
  void run();
  // After cancel() returns, the function will not start. If it is already
  // running on another thread, cancel() does not wait for it.
  void cancel();
  bool cancelled() const;

 private:
  enum class State { pending, running, done, cancelled };
  mutable std::mutex mutex_;
  State state_ = State::pending;
  std::function<void()> fn_;
};

// Returned by postAfter; cancel() is safe from any thread, any number of times.
// A default-constructed handle refers to nothing.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<DelayedTask> task) : task_(std::move(task)) {}
  void cancel() {
    if (task_) task_->cancel();
  }
  explicit operator bool() const { return task_ != nullptr; }

 private:
  std::shared_ptr<DelayedTask> task_;
};

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual TaskHandle postAfter(Duration delay, std::function<void()> fn) = 0;
  virtual TimePoint now() const = 0;
  // True while the calling code runs on this queue.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
};

}  // namespace zyno
