// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WaylandKeymap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "tests/support/PrivateBus.h"

namespace zyno {
namespace {

// Exercises the keymap that turns characters into key presses: finding the key and modifiers for a
// character, asking whether any layout can type it, turning modifier keys into a mask, and adding
// a key for a character the map lacks. The fixture builds one map from the XKB environment
// variables, and most checks ask that map. Where other layouts are needed, a test overrides the
// variables for a scope and builds a map of its own.
class WaylandKeymapTest : public ::testing::Test {
 protected:
  // The tests read the "us" map whatever the machine's defaults.
  test::ScopedEnv layout{"XKB_DEFAULT_LAYOUT", "us"};
  test::ScopedEnv variant{"XKB_DEFAULT_VARIANT", std::nullopt};
  // Members are initialized in declaration order, so the map is built after both variables are
  // set. Declared above them, it would take the machine's own layout.
  std::unique_ptr<WaylandKeymap> keymap = WaylandKeymap::createDefault();
};

TEST_F(WaylandKeymapTest, FindsTheKeyAndLevelThatTypeACharacter) {
  ASSERT_TRUE(keymap);
  // A zero mask would make the expected presses for 'a' and 'A' identical, and the table below
  // could no longer tell a shifted key from a plain one.
  const uint32_t shift = keymap->modifierMask(ModifierKeys::shift);
  ASSERT_NE(shift, 0u);
  struct Case {
    char32_t c;
    uint32_t code;
    uint32_t modifiers;
  };
  // The codes are evdev codes, which are 8 lower than XKB keycodes: KEY_A is 30 here and 38 there.
  // Line feed and carriage return both have to find Enter.
  const Case cases[] = {{U'a', KEY_A, 0},      {U'A', KEY_A, shift}, {U'1', KEY_1, 0},
                        {U'!', KEY_1, shift},  {U' ', KEY_SPACE, 0}, {U'?', KEY_SLASH, shift},
                        {U'\n', KEY_ENTER, 0}, {U'\r', KEY_ENTER, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    auto press = keymap->find(c.c);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->evdevCode, c.code);
    EXPECT_EQ(press->modifiers, c.modifiers);
  }
  EXPECT_FALSE(keymap->find(U'\u2603'));
}

TEST_F(WaylandKeymapTest, ACharacterIsMadeWhenAKeyOfAnyLayoutHasItWithinTheLevels) {
  struct Case {
    const char* layouts;
    const char* variants;
    char32_t c;
    uint32_t levels;
    bool made;
  };
  // The limit counts shift levels from one: 'A' is on the second level of its key, so a limit of 1
  // refuses it and 3 accepts it. With "us,ru" the Latin letter comes from the first layout and the
  // Cyrillic one from the second; the variant "," gives each of them an empty entry.
  const Case cases[] = {
      {"us", "", U'a', 3, true},
      {"us", "", U'A', 3, true},
      {"us", "", U'A', 1, false},
      {"us", "", U'\n', 1, true},
      {"us", "", U'\u00E9', 3, false},
      {"us", "", U'\u0436', 3, false},
      {"us", "", U'\U0001F600', 3, false},
      // "é" is AltGr+e in the international variant: the third level.
      {"us", "intl", U'\u00E9', 3, true},
      {"us", "intl", U'\u00E9', 2, false},
      {"us,ru", ",", U'\u0436', 3, true},
      {"us,ru", ",", U'a', 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + "(" + c.variants + ") U+" +
                 std::to_string(uint32_t(c.c)) + " levels " + std::to_string(c.levels));
    // These override the fixture's values for one pass, and must be in place before the map below
    // is built.
    test::ScopedEnv layouts{"XKB_DEFAULT_LAYOUT", c.layouts};
    test::ScopedEnv variants{"XKB_DEFAULT_VARIANT", std::string(c.variants)};
    auto map = WaylandKeymap::createDefault();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->makes(c.c, c.levels), c.made);
  }
}

TEST_F(WaylandKeymapTest, ModifierMasksAreTheCoreModifiersOfTheirKeys) {
  ASSERT_TRUE(keymap);
  // xkbcommon numbers the eight core modifiers first, in X's order: Shift,
  // Lock, Control, Mod1 (Alt), Mod2, Mod3, Mod4 (Super), Mod5.
  struct Case {
    ModifierKeys modifiers;
    uint32_t mask;
  };
  // Masks combine by OR, and the function key adds no bit: all five keys together give 1 + 4 + 8 +
  // 64 = 77.
  const Case cases[] = {
      {ModifierKeys::none, 0},
      {ModifierKeys::shift, 1u << 0},
      {ModifierKeys::control, 1u << 2},
      {ModifierKeys::option, 1u << 3},
      {ModifierKeys::command, 1u << 6},
      {ModifierKeys::function, 0},
      {ModifierKeys::command | ModifierKeys::shift, (1u << 6) | (1u << 0)},
      {ModifierKeys::command | ModifierKeys::option | ModifierKeys::control | ModifierKeys::shift |
           ModifierKeys::function,
       (1u << 0) | (1u << 2) | (1u << 3) | (1u << 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keymap->modifierMask(c.modifiers), c.mask) << int(c.modifiers);
  }
}

TEST_F(WaylandKeymapTest, AMapWithAKeyForAMissingCharacterCompilesAndTypesIt) {
  ASSERT_TRUE(keymap);
  for (char32_t c : {U'\u2603', U'\U0001F600', U'\u00E9'}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    // Each pass extends the fixture's unchanged map, so the added keys do not pile up. The result
    // pairs the new map's text with the evdev code of the added key.
    auto extended = keymap->withKeyFor(c);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->first.back(), '\0') << "the compositor is sent a terminated text";
    auto compiled = WaylandKeymap::fromText(extended->first);
    ASSERT_TRUE(compiled) << "the extended map does not compile";
    auto press = compiled->find(c);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->evdevCode, extended->second);
    // The added key has to give the character without Shift or any other modifier held.
    EXPECT_EQ(press->modifiers, 0u);
    // Every other key types what it did.
    EXPECT_EQ(compiled->find(U'a'), keymap->find(U'a'));
    EXPECT_EQ(compiled->find(U'!'), keymap->find(U'!'));
  }
  EXPECT_FALSE(WaylandKeymap::fromText("xkb_keymap { nonsense"));
}

}  // namespace
}  // namespace zyno
