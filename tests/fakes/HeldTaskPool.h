// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A task pool whose tasks run only when the test lets them: a spawned task
// is held, as a blocking call holds its thread, until finishNext(). Tests of
// work that may never come back (a keyring that waits for a person) use it.

#include <deque>
#include <functional>

#include "base/TaskPool.h"

namespace zyno::test {

class HeldTaskPool : public TaskPool {
 public:
  void spawn(std::function<void()> task) override { held_.push_back(std::move(task)); }

  size_t heldCount() const { return held_.size(); }
  // Runs the oldest held task on the calling thread.
  void finishNext() {
    auto task = std::move(held_.front());
    held_.pop_front();
    task();
  }

 private:
  std::deque<std::function<void()>> held_;
};

}  // namespace zyno::test
