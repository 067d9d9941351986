// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/evdev/VirtualKeyCodes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

namespace zyno {
namespace {

TEST(VirtualKeyCodesTest, EveryCodeNamesItsOwnPhysicalKey) {
  std::set<uint16_t> seen;
  int mapped = 0;
  for (uint16_t code = 0; code < 200; ++code) {
    if (auto key = VirtualKeyCodes::evdev(code)) {
      EXPECT_TRUE(seen.insert(*key).second) << "two codes press evdev key " << *key;
      ++mapped;
    }
  }
  // 26 letters, 10 digits, 11 punctuation keys, 6 editing keys, Help, 4
  // navigation keys, 4 arrows, the menu key, 9 modifiers, F1-F20, 18 keypad
  // keys, the ISO key, 5 JIS keys and 3 sound keys.
  EXPECT_EQ(mapped, 119);
}

TEST(VirtualKeyCodesTest, KnownKeys) {
  struct Case {
    uint16_t code;
    std::optional<uint16_t> key;
  };
  const Case cases[] = {
      {0x00, KEY_A},          {0x06, KEY_Z},        {0x10, KEY_Y},         {0x12, KEY_1},
      {0x1D, KEY_0},          {0x24, KEY_ENTER},    {0x30, KEY_TAB},       {0x31, KEY_SPACE},
      {0x33, KEY_BACKSPACE},  {0x35, KEY_ESC},      {0x75, KEY_DELETE},    {0x37, KEY_LEFTMETA},
      {0x3A, KEY_LEFTALT},    {0x3B, KEY_LEFTCTRL}, {0x38, KEY_LEFTSHIFT}, {0x7A, KEY_F1},
      {0x6F, KEY_F12},        {0x5A, KEY_F20},      {0x7E, KEY_UP},        {0x73, KEY_HOME},
      {0x79, KEY_PAGEDOWN},   {0x52, KEY_KP0},      {0x5C, KEY_KP9},       {0x4C, KEY_KPENTER},
      {0x0A, KEY_102ND},      {0x5D, KEY_YEN},      {0x5E, KEY_RO},        {0x4A, KEY_MUTE},
      {0x72, KEY_INSERT},     {0x3F, std::nullopt}, {0x34, std::nullopt},  {0x80, std::nullopt},
      {0xFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyCodes::evdev(c.code), c.key) << c.code;
}

}  // namespace
}  // namespace zyno
