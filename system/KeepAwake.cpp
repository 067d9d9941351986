// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/KeepAwake.h"

namespace zyno {

// Holds at most one assertion against system sleep and one against display sleep, each in its own
// slot where 0 means none. Both setters go through set, which acts only on a change, so repeated
// calls do not stack. Destruction switches both off.
std::shared_ptr<KeepAwake> KeepAwake::create(PowerManager& power) {
  return std::shared_ptr<KeepAwake>(new KeepAwake(power));
}

KeepAwake::~KeepAwake() {
  setAvailable(false);
  setViewing(false);
}

void KeepAwake::setAvailable(bool on) {
  set(systemAssertion_, PowerManager::Kind::preventIdleSystemSleep, systemReason, on);
}

void KeepAwake::setViewing(bool on) {
  set(displayAssertion_, PowerManager::Kind::preventIdleDisplaySleep, displayReason, on);
}

void KeepAwake::set(PowerManager::Assertion& slot, PowerManager::Kind kind, const char* reason,
                    bool on) {
  if (on && slot == 0) {
    // A failed create returns 0, so the next call tries again.
    slot = power_.create(kind, reason);
  } else if (!on && slot != 0) {
    power_.release(slot);
    slot = 0;
  }
}

}  // namespace zyno
