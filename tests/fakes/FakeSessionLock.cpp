// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeSessionLock.h"

namespace zyno::test {

// Passes lock changes to observers; lockNow counts each request, even a refused one, and emits
// only on a real change to locked.
SessionLock::Token FakeSessionLock::observe(std::function<void(bool)> onChange) {
  return observers_.add(std::move(onChange));
}

bool FakeSessionLock::lockNow() {
  ++lockNowCalls;
  if (!canLock) return false;
  if (lockNowLocks && !locked) {
    // Set before emitting, so observers reading isLocked get true.
    locked = true;
    emit(true);
  }
  return true;
}

void FakeSessionLock::emit(bool isLockedNow) { observers_.notify(isLockedNow); }

int FakeSessionLock::observerCount() const { return static_cast<int>(observers_.size()); }

}  // namespace zyno::test
