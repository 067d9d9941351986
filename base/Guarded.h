// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A value shared across threads. The lock is held only for a copy or a
// read-modify-write, never across another call: keep the functions short.

#include <mutex>
#include <utility>

namespace zyno {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <typename F>
  auto withLock(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace zyno
