// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A timer that calls its function every `interval` on one queue, the first
// call one interval after start. Not thread-safe: start and cancel from the
// queue it runs on (or before any tick can run).

#include "base/SerialQueue.h"

namespace zyno {

class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  ~RepeatingTimer() { cancel(); }
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  void start(SerialQueue& queue, Duration interval, std::function<void()> fn);
  void cancel();
  bool running() const { return state_ != nullptr; }

 private:
  struct State;
  static void schedule(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace zyno
