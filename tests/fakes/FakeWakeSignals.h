// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wake-ups the test causes: wake() calls the live observers synchronously
// (the test plays the main queue).

#include <functional>

#include "base/ObserverList.h"
#include "platform/WakeSignals.h"

namespace zyno::test {

class FakeWakeSignals : public WakeSignals {
 public:
  Token observe(std::function<void()> onWake) override { return observers_.add(std::move(onWake)); }

  void wake() { observers_.notify(); }

  int observerCount() const { return static_cast<int>(observers_.size()); }

 private:
  ObserverList<> observers_;
};

}  // namespace zyno::test
