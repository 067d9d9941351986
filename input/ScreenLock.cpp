// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/ScreenLock.h"

namespace zyno::ScreenLock {

bool isLocked(SessionLock& lock) { return lock.isLocked(); }

ObserverTokens observe(SessionLock& lock, std::function<void(bool locked)> callback) {
  return {lock.observe(std::move(callback))};
}

}  // namespace zyno::ScreenLock
