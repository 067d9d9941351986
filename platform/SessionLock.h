// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lock state of the user's login session, and locking it.

#include <functional>
#include <memory>

#include "base/ObserverList.h"

namespace zyno {

class SessionLock {
 public:
  // Keeps an observation alive; dropping it ends it, and no call comes after
  // that, not even one already on its way to the main queue.
  using Token = ObserverToken;

  virtual ~SessionLock() = default;

  // Whether the session's screen is locked now. False when the system cannot
  // tell. Callable from any thread.
  virtual bool isLocked() = 0;

  // Calls `onChange` with true when the screen becomes locked and false when
  // it becomes unlocked, each time on the main queue. Main thread only.
  virtual Token observe(std::function<void(bool locked)> onChange) = 0;

  // Whether a password typed as key presses can unlock the lock screen now:
  // false where the lock screen cannot check one, or where the desktop keeps
  // remote input away from it. Blocks on the system (a bus round trip).
  // Callable from any thread.
  virtual bool canUnlockByTyping() = 0;

  // Asks the system to lock the screen now. Returns whether a way of locking
  // was found and tried (not whether the screen is locked). Main thread only.
  virtual bool lockNow() = 0;
};

}  // namespace zyno
