// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ModifierChord.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zyno {

// Plays sequences of key events into a ModifierChord and compares the strokes it returns, in
// order, with those expected. Each case is a list of steps run on one chord, so a later step also
// shows what the earlier ones left held. Small builders keep the table readable, and the printer
// makes a mismatch show key codes with their direction.
void PrintTo(const KeyStroke& k, std::ostream* os) { *os << k.code << (k.down ? " down" : " up"); }

namespace {

constexpr ModifierKeys kShift = ModifierKeys::shift;
constexpr ModifierKeys kCommand = ModifierKeys::command;
constexpr ModifierKeys kControl = ModifierKeys::control;
constexpr ModifierKeys kOption = ModifierKeys::option;
constexpr ModifierKeys kNone = ModifierKeys::none;

KeyStroke down(uint32_t code) { return {code, true}; }
KeyStroke up(uint32_t code) { return {code, false}; }

// One call on the chord: a key going down or up, or (no `down`) releaseAll().
struct Step {
  uint32_t code;
  // Empty means releaseAll(), which is not the same as false, a key going up.
  std::optional<bool> down;
  ModifierKeys modifiers;
  // The complete answer to this one call, in order; an empty list means that nothing may be sent.
  std::vector<KeyStroke> strokes;
};

Step press(uint32_t code, ModifierKeys m, std::vector<KeyStroke> s) {
  return {code, true, m, std::move(s)};
}
Step release(uint32_t code, ModifierKeys m, std::vector<KeyStroke> s) {
  return {code, false, m, std::move(s)};
}
// The code and modifiers are only fillers here, as the loop does not read them for such a step.
Step releaseAll(std::vector<KeyStroke> s) { return {0, std::nullopt, kNone, std::move(s)}; }

TEST(ModifierChordTest, ModifiersGoDownBeforeTheKeyAndUpAfterItLastPressedFirst) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // The order of the flags in a press does not matter: kShift | kCommand and kCommand | kShift are
  // one value, and the chord sets the order of the strokes. Letting go follows what is held, not
  // the flags passed: KEY_Z is released with kNone and still lifts all four modifiers. Once they
  // are up, a second release of KEY_A gives only up(KEY_A).
  const Case cases[] = {
      {"a plain key", {press(KEY_A, kNone, {down(KEY_A)}), release(KEY_A, kNone, {up(KEY_A)})}},
      {"Command and Shift",
       {press(KEY_A, kShift | kCommand, {down(KEY_LEFTSHIFT), down(KEY_LEFTMETA), down(KEY_A)}),
        release(KEY_A, kShift | kCommand, {up(KEY_A), up(KEY_LEFTMETA), up(KEY_LEFTSHIFT)})}},
      {"every modifier, in a fixed order; Fn holds no key",
       {press(KEY_Z, kCommand | kShift | kOption | kControl | ModifierKeys::function,
              {down(KEY_LEFTCTRL), down(KEY_LEFTALT), down(KEY_LEFTSHIFT), down(KEY_LEFTMETA),
               down(KEY_Z)}),
        release(
            KEY_Z, kNone,
            {up(KEY_Z), up(KEY_LEFTMETA), up(KEY_LEFTSHIFT), up(KEY_LEFTALT), up(KEY_LEFTCTRL)})}},
      {"a modifier key with its own flag is pressed once",
       {press(KEY_LEFTSHIFT, kShift | kControl, {down(KEY_LEFTCTRL), down(KEY_LEFTSHIFT)}),
        release(KEY_LEFTSHIFT, kShift | kControl, {up(KEY_LEFTSHIFT), up(KEY_LEFTCTRL)})}},
      {"leftovers of a press with no release go first, last pressed first",
       {press(KEY_A, kControl | kOption | kShift,
              {down(KEY_LEFTCTRL), down(KEY_LEFTALT), down(KEY_LEFTSHIFT), down(KEY_A)}),
        press(KEY_B, kNone, {up(KEY_LEFTSHIFT), up(KEY_LEFTALT), up(KEY_LEFTCTRL), down(KEY_B)}),
        release(KEY_B, kNone, {up(KEY_B)})}},
      {"a leftover is let go even when the next press wants it again",
       {press(KEY_A, kShift, {down(KEY_LEFTSHIFT), down(KEY_A)}),
        press(KEY_A, kShift | kCommand,
              {up(KEY_LEFTSHIFT), down(KEY_LEFTSHIFT), down(KEY_LEFTMETA), down(KEY_A)})}},
      {"a release lets go of what its press held, not of what it names",
       {press(KEY_A, kShift, {down(KEY_LEFTSHIFT), down(KEY_A)}),
        release(KEY_A, kCommand, {up(KEY_A), up(KEY_LEFTSHIFT)}),
        release(KEY_A, kShift, {up(KEY_A)})}},
      {"releaseAll lets go of the modifiers, once",
       {press(KEY_A, kControl | kShift, {down(KEY_LEFTCTRL), down(KEY_LEFTSHIFT), down(KEY_A)}),
        releaseAll({up(KEY_LEFTSHIFT), up(KEY_LEFTCTRL)}), releaseAll({}),
        release(KEY_A, kControl | kShift, {up(KEY_A)})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chord for each case, so modifiers left down by one, as in the case that ends on a
    // press, cannot leak into the next.
    ModifierChord chord;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // This asks whether the optional holds a value, not whether that value is true. A release
      // holds false and must still go to key().
      const auto strokes = s.down ? chord.key(s.code, *s.down, s.modifiers) : chord.releaseAll();
      // Compares whole lists, so a stroke that is extra, lacking or out of order fails. The loop
      // goes on after a mismatch, and the step number tells which call differed.
      EXPECT_EQ(strokes, s.strokes) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace zyno
