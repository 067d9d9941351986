// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screen-lock state of the login session, read now or observed as it
// changes. Stateless: the state lives in the session lock service.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SerialQueue.h"
#include "base/TaskPool.h"
#include "platform/PowerManager.h"
#include "platform/SessionLock.h"

namespace zyno {
class InputInjector;
}

namespace zyno::ScreenLock {

// Whether the screen is locked now; false when the system cannot tell.
// Any thread.
bool isLocked(SessionLock& lock);

// Keep these for as long as the callback is wanted.
using ObserverTokens = std::vector<SessionLock::Token>;

// Calls `callback` on the main queue with true when the screen becomes locked
// and false when it becomes unlocked. Main thread only.
ObserverTokens observe(SessionLock& lock, std::function<void(bool locked)> callback);

// What an unlock needs besides the injector; all must outlive it (about
// three seconds).
struct UnlockServices {
  SessionLock& lock;
  PowerManager& power;
  SerialQueue& mainQueue;  // where user activity is declared
  TaskPool& tasks;         // where the lock state is read, off `queue`
};

// Overwrites `secret` (so its bytes do not linger in freed memory) and
// empties it. Any thread.
void wipeSecret(std::string& secret);
void wipeSecret(Bytes& secret);

// The longest password an unlock takes. Typing one costs 12 ms a character
// on the session's queue, and no login password comes near these.
inline constexpr size_t maxPasswordBytes = 4096;
inline constexpr size_t maxPasswordCharacters = 1024;

// Whether `password` is within both limits; the bytes are counted first, so
// an oversized one is refused without being read. Any thread.
bool passwordFits(std::string_view password);

// Wakes the display, presses Escape, types `password` into the lock screen
// key by key with `injector`, presses Return and, 2 seconds later, calls
// `done` on `queue` with whether the screen is unlocked then. Returns at once;
// the steps run on `queue` and cannot be cancelled; each read of the lock
// state runs as a task of `services.tasks` in between. The lock is read before
// Escape, before every character and before Return; once the screen is no
// longer locked nothing more is pressed: a key pressed in an unlocked desktop
// would land in whatever window has the focus. Characters holding a control
// code point (a line break, say, even one joined to a letter) are left out.
// The password is never logged, and each copy is wiped once typed.
//
// Returns false, wipes the password and never calls `done` when the password
// does not fit (passwordFits) or another unlock is still running anywhere in
// the process: two at once would interleave their characters in the one lock
// screen. Called on `queue` (the injector's; checked in debug builds).
bool unlock(std::string password, std::shared_ptr<InputInjector> injector, SerialQueue& queue,
            std::function<void(bool unlocked)> done, const UnlockServices& services);

}  // namespace zyno::ScreenLock
