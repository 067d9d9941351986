// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGINT and SIGTERM as events of the Qt loop: blocked in every thread (call
// block() before any thread starts, so all inherit the mask) and read from a
// signal fd on the main thread, where they run `onStop`.
//
// Before that, catchEarly() only notes a stop: the signals stay unblocked
// while child processes are started (a blocked mask would be inherited, and a
// private X server must still stop on SIGTERM), and a stop asked for in that
// time is not lost but ends the program once start-up can be undone.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zyno {

class StopSignals {
 public:
  // Notes the two signals in a flag until block().
  static void catchEarly();
  // Blocks the two signals in the calling thread and opens the signal fd.
  static int block();
  // Whether a stop came between catchEarly() and block().
  static bool stopRequestedEarly();
  // Main thread, with the Qt application alive.
  StopSignals(int fd, std::function<void(int signal)> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  int fd_;
  std::function<void(int)> onStop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zyno
