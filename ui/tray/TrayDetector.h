// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waits for a system tray to exist, so that no tray call reaches Qt before
// one does (Qt decides once, at its first tray call, whether a
// StatusNotifier watcher exists). Asks `probe` at once, then every 2 s
// for the first 2 minutes after start(), then every 30 s (a desktop's panel
// often starts after its autostart programs), until the probe says yes;
// then calls `onFound` once and stops.
//
// The schedule runs on the queue given (the main queue), so tests run it on
// virtual time. Main queue only; destroying the detector stops it.

#include <functional>
#include <memory>

#include "base/AliveGuard.h"
#include "base/SerialQueue.h"

namespace zyno {

class TrayDetector {
 public:
  static constexpr Duration kFastInterval = std::chrono::seconds(2);
  static constexpr Duration kFastPeriod = std::chrono::minutes(2);
  static constexpr Duration kSlowInterval = std::chrono::seconds(30);

  TrayDetector(std::shared_ptr<SerialQueue> queue, std::function<bool()> probe,
               std::function<void()> onFound);
  ~TrayDetector();
  TrayDetector(const TrayDetector&) = delete;
  TrayDetector& operator=(const TrayDetector&) = delete;

  // The first probe runs as a task of the queue, not inside this call.
  void start();
  bool found() const { return found_; }

 private:
  void check();
  void schedule();

  std::shared_ptr<SerialQueue> queue_;
  std::function<bool()> probe_;
  std::function<void()> onFound_;
  TimePoint started_{};
  bool found_ = false;
  TaskHandle next_;
  AliveGuard<TrayDetector> alive_;
};

}  // namespace zyno
