// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where "run as a task" work goes: blocking platform calls off the serial
// queues. A task hands its result back by posting to a queue.

#include <functional>
#include <memory>

namespace zyno {

class TaskPool {
 public:
  virtual ~TaskPool() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// Asio thread pool. The destructor waits for running tasks and drops queued ones.
class ThreadTaskPool final : public TaskPool {
 public:
  explicit ThreadTaskPool(size_t threads = 4);
  ~ThreadTaskPool() override;
  void spawn(std::function<void()> task) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
