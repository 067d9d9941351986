// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/AsioQueue.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace zyno {
namespace {
thread_local const AsioQueue* currentQueue = nullptr;
}

std::shared_ptr<AsioQueue> AsioQueue::create(std::string label) {
  std::shared_ptr<AsioQueue> queue(new AsioQueue(std::move(label)));
  queue->start();
  return queue;
}

AsioQueue::AsioQueue(std::string label)
    : label_(std::move(label)), context_(std::make_shared<asio::io_context>(1)) {
  guard_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      context_->get_executor());
}

void AsioQueue::start() {
  // The thread owns a reference to the context so that a queue destroyed from
  // one of its own handlers leaves the context alive until run() returns.
  thread_ = std::thread([context = context_, name = label_.substr(0, 15), self = this] {
    pthread_setname_np(pthread_self(), name.c_str());  // Linux allows 15 characters
    currentQueue = self;
    context->run();
    currentQueue = nullptr;
  });
}

AsioQueue::~AsioQueue() { shutdown(); }

void AsioQueue::shutdown() {
  // Destroying dropped handlers may release the last outside reference to this
  // queue; keep it alive until we are done (null when called by the destructor).
  auto self = weak_from_this().lock();
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    context_->stop();
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  std::shared_ptr<asio::io_context> context;
  {
    std::lock_guard lock(mutex_);
    context = std::move(context_);
  }
  // Destroys the handlers that never ran, unless our own thread still runs it.
  context.reset();
}

bool AsioQueue::isCurrent() const { return currentQueue == this; }

void AsioQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  asio::post(*context_, std::move(fn));
}

TaskHandle AsioQueue::postAfter(Duration delay, std::function<void()> fn) {
  auto task = std::make_shared<DelayedTask>(std::move(fn));
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    task->cancel();  // releases the function outside the lock
    return TaskHandle(task);
  }
  auto timer = std::make_shared<asio::steady_timer>(*context_, delay);
  timer->async_wait([timer, task](const std::error_code& error) {
    if (!error) task->run();
  });
  return TaskHandle(task);
}

}  // namespace zyno
