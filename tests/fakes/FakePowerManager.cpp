// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakePowerManager.h"

namespace zyno::test {

// Plays a power manager in memory: create() logs each request, even one it refuses with 0, and
// otherwise enters it in held under a fresh identifier counting from 1. release() logs the
// identifier and removes its entry.
PowerManager::Assertion FakePowerManager::create(Kind kind, const std::string& reason) {
  created.push_back({kind, reason});
  if (createFails || (lidRefused && kind == Kind::preventLidSleep)) return 0;
  Assertion id = next_++;
  held[id] = {kind, reason};
  return id;
}

void FakePowerManager::release(Assertion assertion) {
  released.push_back(assertion);
  held.erase(assertion);
}

void FakePowerManager::declareUserActivity(const std::string& name) { activities.push_back(name); }

int FakePowerManager::heldCount(Kind kind) const {
  int n = 0;
  for (const auto& [id, h] : held) {
    if (h.kind == kind) ++n;
  }
  return n;
}

}  // namespace zyno::test
