// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wake-ups the test causes: wake() calls the live observers synchronously
// (the test plays the main queue).

#include <functional>
#include <memory>
#include <vector>

#include "platform/WakeSignals.h"

namespace zyno::test {

class FakeWakeSignals : public WakeSignals {
 public:
  Token observe(std::function<void()> onWake) override {
    auto observer = std::make_shared<std::function<void()>>(std::move(onWake));
    observers_.push_back(observer);
    return observer;
  }

  void wake() {
    auto observers = observers_;
    for (auto& weak : observers) {
      if (auto fn = weak.lock()) (*fn)();
    }
  }

  int observerCount() const {
    int n = 0;
    for (auto& weak : observers_) n += !weak.expired();
    return n;
  }

 private:
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace zyno::test
