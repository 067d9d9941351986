#pragma once
// SIGINT and SIGTERM as events of the Qt loop: blocked in every thread (call
// block() before any thread starts, so all inherit the mask) and read from a
// signal fd on the main thread, where they run `onStop`.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace zyno {

class StopSignals {
 public:
  // Blocks the two signals in the calling thread and opens the signal fd.
  static int block();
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
