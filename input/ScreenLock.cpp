// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/ScreenLock.h"

namespace zyno::ScreenLock {

bool isLocked(SessionLock& lock) { return lock.isLocked(); }

ObserverTokens observe(SessionLock& lock, std::function<void(bool locked)> callback) {
  ObserverTokens tokens;
  tokens.push_back(lock.observe(std::move(callback)));
  return tokens;
}

}  // namespace zyno::ScreenLock
