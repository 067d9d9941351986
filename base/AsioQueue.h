// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A serial queue on an Asio io_context with a thread of its own, named by its
// label ("zyno.net", "zyno.capture"). Platform code that does asynchronous I/O
// on this queue uses context() directly.
//
// shutdown() (also run by the destructor) drops pending work, cancels delayed
// tasks and joins the thread. Handlers may hold the queue through shared_ptr:
// if the last reference goes away on the queue's own thread, the thread is
// detached rather than joined with itself.

#include <asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "base/SerialQueue.h"

namespace zyno {

class AsioQueue final : public SerialQueue, public std::enable_shared_from_this<AsioQueue> {
 public:
  static std::shared_ptr<AsioQueue> create(std::string label);
  ~AsioQueue() override;

  void post(std::function<void()> fn) override;
  TaskHandle postAfter(Duration delay, std::function<void()> fn) override;
  TimePoint now() const override { return Clock::now(); }
  bool isCurrent() const override;
  const std::string& label() const override { return label_; }

  // Valid until shutdown(); only for code running on this queue.
  asio::io_context& context() { return *context_; }
  void shutdown();

 private:
  explicit AsioQueue(std::string label);
  void start();

  std::string label_;
  // Guards context_, guard_, thread_ and stopped_ against a shutdown racing a post.
  mutable std::mutex mutex_;
  std::shared_ptr<asio::io_context> context_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace zyno
