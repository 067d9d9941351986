// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An interface list the test writes; counts how often it was read.

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Interfaces.h"

namespace zyno::test {

class FakeInterfaces : public Interfaces {
 public:
  std::vector<InterfaceAddress> list() override {
    std::lock_guard lock(mutex_);
    ++reads;
    return entries_;
  }
  void set(std::vector<InterfaceAddress> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }
  // An up, non-loopback IPv4 entry.
  static InterfaceAddress ipv4(std::string name, std::string ip) {
    return {std::move(name), true, false, InterfaceAddress::Family::ipv4, std::move(ip)};
  }

  std::atomic<int> reads{0};

 private:
  std::mutex mutex_;
  std::vector<InterfaceAddress> entries_;
};

}  // namespace zyno::test
