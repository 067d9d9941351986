// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A key pressed with exactly the client's modifiers, as the key presses and
// releases of the keyboard that the Linux backends imitate: the modifier keys
// go down before the key and up after it, and any still held from a press
// whose release never came are let go before the next press, so each key sees
// exactly its own modifiers. Keys are evdev codes (X keycodes are these + 8);
// a backend only presses or releases the keys it is handed, in order.
//
// Held modifiers are always let go last pressed first, the way the chord was
// built up: every state on the way out is one the way in already passed
// through, so letting go never forms a combination of modifiers the client
// did not send (a desktop may act on one, Alt+Shift switching layouts, say).
//
// Pure bookkeeping, no system calls. One caller at a time.

#include <cstdint>
#include <vector>

#include "platform/EventPoster.h"

namespace zyno {

// One key going down or up, by evdev code.
struct KeyStroke {
  uint32_t code = 0;
  bool down = false;
  bool operator==(const KeyStroke&) const = default;
};

class ModifierChord {
 public:
  // What pressing (`down`) or releasing `code` takes. A press first lets go
  // of any modifier left held, then holds those of `modifiers` that `code`
  // is not itself, in a fixed order (Control, Option, Shift, Command), then
  // presses `code`. Command is held by the left Super key and Option by the
  // left Alt key; Fn by none, as Linux has no key for it. A release lets go
  // of `code`, then of the modifiers its press held, whatever `modifiers`
  // says now.
  std::vector<KeyStroke> key(uint32_t code, bool down, ModifierKeys modifiers);

  // Lets go of every modifier still held: for a poster that goes away between
  // a press and its release.
  std::vector<KeyStroke> releaseAll();

 private:
  void releaseHeld(std::vector<KeyStroke>& out);

  std::vector<uint32_t> held_;  // in the order pressed
};

}  // namespace zyno
