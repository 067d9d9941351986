// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/DeviceName.h"

#include <gtest/gtest.h>

#include <string>

namespace zyno {
namespace {

// Checks DeviceName::clean against a table of raw byte strings and the text expected back. Control
// characters and bidirectional marks vanish, ill-formed UTF-8 turns into U+FFFD, and at most 64
// code points remain. The loop cleans each raw string and then each expected string, so the result
// must also be stable. The helper builds the long rows by appending a piece the given number of
// times; zero times gives an empty string.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DeviceNameTest, CleansWhatCouldDriveATerminalOrReorderText) {
  struct Case {
    const char* what;
    // A std::string rather than a C string, so that a row can hold a NUL: the line break row
    // passes its length of 8 to keep the byte before the final d.
    std::string raw;
    std::string clean;
  };
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\x80" directly followed by b would be read as one longer escape. In the ill-formed
  // rows, E2 82 before x is one unfinished sequence and gives one U+FFFD, while in E0 80 AF the 80
  // cannot follow E0, so the three bytes fail separately and give three.
  const Case cases[] = {
      {"plain", "iPad", "iPad"},
      {"empty", "", ""},
      {"punctuation and emoji stay", "Anna\xE2\x80\x99s iPhone \xF0\x9F\x98\x80 (2)",
       "Anna\xE2\x80\x99s iPhone \xF0\x9F\x98\x80 (2)"},
      {"accents and other scripts stay", "Jos\xC3\xA9 \xE6\x97\xA5\xD7\xA9",
       "Jos\xC3\xA9 \xE6\x97\xA5\xD7\xA9"},
      {"escape sequences lose their escape", "\x1B[2J\x1B]0;owned\x07iPad\x1B[0m",
       "[2J]0;ownediPad[0m"},
      {"line breaks, tabs and NUL", std::string("a\nb\r\tc\0d", 8), "abcd"},
      {"DEL", "i\x7FPad", "iPad"},
      {"C1 controls, CSI among them",
       "i\xC2\x9B"
       "31mPad\xC2\x85\xC2\x80\xC2\x9F",
       "i31mPad"},
      {"the character after C1 stays", "\xC2\x9F\xC2\xA0x", "\xC2\xA0x"},
      {"bidirectional override", "photo\xE2\x80\xAEgpj.exe", "photogpj.exe"},
      {"embeddings, pop",
       "\xE2\x80\xAA"
       "a\xE2\x80\xAB"
       "b\xE2\x80\xAC"
       "c\xE2\x80\xAD",
       "abc"},
      {"isolates",
       "\xE2\x81\xA6"
       "a\xE2\x81\xA7"
       "b\xE2\x81\xA8"
       "c\xE2\x81\xA9",
       "abc"},
      {"marks",
       "\xE2\x80\x8E"
       "a\xE2\x80\x8F"
       "b\xD8\x9C"
       "c",
       "abc"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "abc"},
      {"neighbours of the removed ranges stay", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // Ill-formed UTF-8: one U+FFFD per maximal invalid subsequence.
      {"lone continuation byte",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a raw C1 byte is not a control here",
       "a\x9B"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut at the end", "iPad\xC3", "iPad\xEF\xBF\xBD"},
      {"cut before an ASCII byte", "\xE2\x82x", "\xEF\xBF\xBDx"},
      {"cut four-byte sequence", "\xF0\x9F\x98!", "\xEF\xBF\xBD!"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three bytes", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", repeat("\xEF\xBF\xBD", 4)},
      {"no lead byte F5", "\xF5x", "\xEF\xBF\xBDx"},
      {"no lead byte F8", "\xF8\x9F\x98\x80", repeat("\xEF\xBF\xBD", 4)},
      {"largest code point stays", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // The cap counts code points that remain.
      {"64 letters stay", repeat("a", 64), repeat("a", 64)},
      {"65 letters become 64", repeat("a", 65), repeat("a", 64)},
      {"two-byte characters are never cut", repeat("\xC3\xA9", 70), repeat("\xC3\xA9", 64)},
      {"a four-byte character at the edge", repeat("a", 63) + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       repeat("a", 63) + "\xF0\x9F\x98\x80"},
      {"removed characters take no room", repeat("\x1B", 200) + repeat("b", 64), repeat("b", 64)},
      {"a replacement counts as one", repeat("\xFF", 100), repeat("\xEF\xBF\xBD", 64)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceName::clean(c.raw), c.clean) << c.what;
    // Cleaned text must be a fixed point: U+FFFD survives a second pass, and a name already at 64
    // code points is not cut further.
    EXPECT_EQ(DeviceName::clean(c.clean), c.clean) << c.what << ": cleaning again changes nothing";
  }
}

}  // namespace
}  // namespace zyno
