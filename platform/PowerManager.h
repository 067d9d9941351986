// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Power assertions: keep the system from sleeping while idle, keep the display
// from sleeping while idle, and tell the system the user is active.
//
// Main thread only. When a service behind an assertion is missing, creating it
// does what it can and nothing more; no call reports an error.

#include <cstdint>
#include <string>

namespace zyno {

class PowerManager {
 public:
  enum class Kind {
    // Idle sleep of the whole system; a sleep the user asks for is not blocked.
    preventIdleSystemSleep,
    // Idle blanking and power-down of the display (screen saver).
    preventIdleDisplaySleep,
  };

  // Identifies a held assertion. 0 is never a held one.
  using Assertion = uint32_t;

  virtual ~PowerManager() = default;

  // `reason` is recorded with the assertion where the system shows it to the
  // user. Returns the new assertion's identifier; 0 when nothing could be held.
  virtual Assertion create(Kind kind, const std::string& reason) = 0;
  // Releases an assertion returned by create. Unknown identifiers are ignored.
  virtual void release(Assertion assertion) = 0;
  // Resets idle timers as if the user touched the computer (wakes a blanked
  // display). Nothing is held afterwards.
  virtual void declareUserActivity(const std::string& name) = 0;
};

}  // namespace zyno
