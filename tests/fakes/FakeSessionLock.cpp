// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeSessionLock.h"

namespace zyno::test {

SessionLock::Token FakeSessionLock::observe(std::function<void(bool)> onChange) {
  auto fn = std::make_shared<std::function<void(bool)>>(std::move(onChange));
  observers_.push_back(fn);
  return fn;
}

bool FakeSessionLock::lockNow() {
  ++lockNowCalls;
  if (!canLock) return false;
  if (lockNowLocks && !locked) {
    locked = true;
    emit(true);
  }
  return true;
}

void FakeSessionLock::emit(bool isLockedNow) {
  auto current = observers_;
  for (auto& weak : current) {
    if (auto fn = weak.lock()) (*fn)(isLockedNow);
  }
}

int FakeSessionLock::observerCount() const {
  int n = 0;
  for (const auto& weak : observers_) {
    if (!weak.expired()) ++n;
  }
  return n;
}

}  // namespace zyno::test
