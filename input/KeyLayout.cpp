// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/KeyLayout.h"

namespace zyno::KeyLayout {

const std::map<char32_t, uint16_t>& usLayout() {
  static const std::map<char32_t, uint16_t> table = {
      {U'a', 0},  {U's', 1},  {U'd', 2},   {U'f', 3},  {U'h', 4},  {U'g', 5},   {U'z', 6},
      {U'x', 7},  {U'c', 8},  {U'v', 9},   {U'b', 11}, {U'q', 12}, {U'w', 13},  {U'e', 14},
      {U'r', 15}, {U'y', 16}, {U't', 17},  {U'1', 18}, {U'2', 19}, {U'3', 20},  {U'4', 21},
      {U'6', 22}, {U'5', 23}, {U'=', 24},  {U'9', 25}, {U'7', 26}, {U'-', 27},  {U'8', 28},
      {U'0', 29}, {U']', 30}, {U'o', 31},  {U'u', 32}, {U'[', 33}, {U'i', 34},  {U'p', 35},
      {U'l', 37}, {U'j', 38}, {U'\'', 39}, {U'k', 40}, {U';', 41}, {U'\\', 42}, {U',', 43},
      {U'/', 44}, {U'n', 45}, {U'm', 46},  {U'.', 47}, {U'`', 50}, {U' ', 49},
  };
  return table;
}

const std::map<char32_t, char32_t>& shifted() {
  static const std::map<char32_t, char32_t> table = {
      {U'!', U'1'}, {U'@', U'2'}, {U'#', U'3'},  {U'$', U'4'}, {U'%', U'5'},  {U'^', U'6'},
      {U'&', U'7'}, {U'*', U'8'}, {U'(', U'9'},  {U')', U'0'}, {U'_', U'-'},  {U'+', U'='},
      {U'{', U'['}, {U'}', U']'}, {U'|', U'\\'}, {U':', U';'}, {U'"', U'\''}, {U'<', U','},
      {U'>', U'.'}, {U'?', U'/'}, {U'~', U'`'},
  };
  return table;
}

std::optional<UsKey> usKey(std::u32string_view character) {
  // Every key of the table gives a one-code-point character.
  if (character.size() != 1) return std::nullopt;
  const char32_t c = character[0];
  const auto& layout = usLayout();
  if (auto it = layout.find(c); it != layout.end()) return UsKey{it->second, false};
  // Only ASCII capitals lower-case onto a key of the table.
  if (c >= U'A' && c <= U'Z') {
    if (auto it = layout.find(c - U'A' + U'a'); it != layout.end()) return UsKey{it->second, true};
  }
  if (auto base = shifted().find(c); base != shifted().end()) {
    if (auto it = layout.find(base->second); it != layout.end()) return UsKey{it->second, true};
  }
  return std::nullopt;
}

}  // namespace zyno::KeyLayout
