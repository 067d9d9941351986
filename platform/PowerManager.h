// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Power assertions: keep the system from sleeping while idle, keep the display
// from sleeping while idle, keep a laptop running with its lid closed, and tell
// the system the user is active.
//
// Main thread only. When a service behind an idle assertion is missing,
// creating it does what it can and nothing more. The lid assertion alone
// reports a refusal, since what closing the lid does then is the user's to
// know.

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
    // The sleep that closing a laptop's lid would start; a sleep the user
    // asks for is not blocked. Granted or refused by the system as a whole.
    preventLidSleep,
  };

  // Who decides what closing the lid does.
  enum class LidHandler {
    // The system (logind): a held preventLidSleep keeps the computer running.
    system,
    // KDE Plasma's power management, which takes the lid from the system and
    // follows its own "when laptop lid closed" setting (Sleep unless changed),
    // whatever else is held.
    plasma,
  };

  // Identifies a held assertion. 0 is never a held one.
  using Assertion = uint32_t;

  virtual ~PowerManager() = default;

  // `reason` is recorded with the assertion where the system shows it to the
  // user. Returns the new assertion's identifier. For preventLidSleep, 0 means
  // the system did not grant it (no system bus or logind, or a caller outside
  // a local session: a user service with nobody logged in, a start over SSH);
  // the other kinds may return 0 when nothing at all could be held.
  virtual Assertion create(Kind kind, const std::string& reason) = 0;
  // Releases an assertion returned by create. Unknown identifiers are ignored.
  virtual void release(Assertion assertion) = 0;
  // Resets idle timers as if the user touched the computer (wakes a blanked
  // display). Nothing is held afterwards.
  virtual void declareUserActivity(const std::string& name) = 0;
  // Whether the computer runs on battery now; false on mains power, and when
  // the system cannot tell (a computer with no battery).
  virtual bool onBattery() = 0;
  // Fixed for the session.
  virtual LidHandler lidHandler() const = 0;
};

}  // namespace zyno
