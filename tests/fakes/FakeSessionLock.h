// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A session lock the test drives: `locked` is the state isLocked reports and
// emit() calls the live observers synchronously (the test plays the main
// queue).

#include <atomic>
#include <functional>

#include "base/ObserverList.h"
#include "platform/SessionLock.h"

namespace zyno::test {

class FakeSessionLock : public SessionLock {
 public:
  bool isLocked() override {
    if (onRead) onRead();
    return locked.load();
  }
  bool canUnlockByTyping() override { return typedUnlock.load(); }
  Token observe(std::function<void(bool)> onChange) override;
  bool lockNow() override;

  // Calls every observer whose token is still alive.
  void emit(bool isLockedNow);
  // How many observers are still alive.
  int observerCount() const;

  std::atomic<bool> locked{false};
  std::atomic<bool> typedUnlock{true};  // what canUnlockByTyping reports
  // Called on every read, on the reading thread (set it before any starts).
  std::function<void()> onRead;
  int lockNowCalls = 0;
  bool canLock = true;        // what lockNow reports
  bool lockNowLocks = false;  // when true, lockNow also sets `locked` and emits true

 private:
  ObserverList<bool> observers_;
};

}  // namespace zyno::test
