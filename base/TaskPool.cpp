// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/TaskPool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace zyno {

// Runs tasks on an Asio thread pool, held behind a private struct so that the header needs no Asio
// include.
struct ThreadTaskPool::Impl {
  explicit Impl(size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

ThreadTaskPool::ThreadTaskPool(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

ThreadTaskPool::~ThreadTaskPool() {
  // Without this, join() would first work through the queued tasks.
  impl_->pool.stop();
  impl_->pool.join();
}

void ThreadTaskPool::spawn(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }

}  // namespace zyno
