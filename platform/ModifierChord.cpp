// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ModifierChord.h"

#include <linux/input-event-codes.h>

namespace zyno {
namespace {

struct ModifierKey {
  ModifierKeys modifier;
  uint32_t code;
};

// In the order they are pressed. The codes are constants of the kernel's
// input layer, which every Linux backend presses keys by.
constexpr ModifierKey kModifierKeys[] = {{ModifierKeys::control, KEY_LEFTCTRL},
                                         {ModifierKeys::option, KEY_LEFTALT},
                                         {ModifierKeys::shift, KEY_LEFTSHIFT},
                                         {ModifierKeys::command, KEY_LEFTMETA}};

}  // namespace

void ModifierChord::releaseHeld(std::vector<KeyStroke>& out) {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) out.push_back({*it, false});
  held_.clear();
}

std::vector<KeyStroke> ModifierChord::key(uint32_t code, bool down, ModifierKeys modifiers) {
  std::vector<KeyStroke> out;
  if (down) {
    releaseHeld(out);
    for (const ModifierKey& k : kModifierKeys) {
      if (!contains(modifiers, k.modifier) || k.code == code) continue;
      out.push_back({k.code, true});
      held_.push_back(k.code);
    }
    out.push_back({code, true});
  } else {
    out.push_back({code, false});
    releaseHeld(out);
  }
  return out;
}

std::vector<KeyStroke> ModifierChord::releaseAll() {
  std::vector<KeyStroke> out;
  releaseHeld(out);
  return out;
}

}  // namespace zyno
