#pragma once
// The screen-lock state of the login session, read now or observed as it
// changes. Stateless: the state lives in the session lock service.

#include <functional>
#include <vector>

#include "platform/SessionLock.h"

namespace zyno::ScreenLock {

// Whether the screen is locked now; false when the system cannot tell.
// Any thread.
bool isLocked(SessionLock& lock);

// Keep these for as long as the callback is wanted.
using ObserverTokens = std::vector<SessionLock::Token>;

// Calls `callback` on the main queue with true when the screen becomes locked
// and false when it becomes unlocked. Main thread only.
ObserverTokens observe(SessionLock& lock, std::function<void(bool locked)> callback);

}  // namespace zyno::ScreenLock
