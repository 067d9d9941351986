// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main thread's serial queue: work runs in Qt's event loop on the thread
// that created the QCoreApplication (QGuiApplication on the host's X display).
//
// Create it on the main thread once the application object exists; post(),
// postAfter() and the handles' cancel() are safe from any thread. Work posted
// after shutdown() (or the destructor, on the main thread) is dropped, so
// callbacks racing the end of the process find a queue that ignores them.

#include <memory>
#include <mutex>
#include <string>

#include "base/SerialQueue.h"

class QObject;

namespace zyno {

class QtMainQueue final : public SerialQueue {
 public:
  static std::shared_ptr<QtMainQueue> create(std::string label = "main");
  ~QtMainQueue() override;

  void post(std::function<void()> fn) override;
  // A Qt timer started on the main thread; a cancelled task never runs and
  // releases what it captured at once.
  TaskHandle postAfter(Duration delay, std::function<void()> fn) override;
  TimePoint now() const override { return Clock::now(); }
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // Main thread. Drops pending and future work; idempotent.
  void shutdown();

 private:
  explicit QtMainQueue(std::string label);

  std::string label_;
  // Guards receiver_ against a post racing shutdown(). The receiver lives on
  // the main thread; deleting it discards the events posted to it.
  mutable std::mutex mutex_;
  QObject* receiver_ = nullptr;
};

}  // namespace zyno
