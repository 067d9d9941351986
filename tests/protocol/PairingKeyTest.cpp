// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PairingKey.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <stdexcept>

namespace zyno {
namespace {

using PairingKey::alphabet;

// The inverse of 31 modulo 2^64 (Newton's iteration; each step doubles the
// correct low bits).
constexpr uint64_t inverseOf31() {
  uint64_t x = 31;
  for (int i = 0; i < 5; ++i) x *= 2 - 31 * x;
  return x;
}
static_assert(inverseOf31() * 31 == 1);

// A draw whose product with 31 has `low` as its low 64 bits.
constexpr uint64_t drawWithLowWord(uint64_t low) { return low * inverseOf31(); }

size_t indexOf(uint64_t draw) {
  return static_cast<size_t>((static_cast<unsigned __int128>(draw) * 31) >> 64);
}

// Hands out the given draws, then `rest` forever; counts the draws taken.
struct ScriptedSource {
  std::deque<uint64_t> draws;
  uint64_t rest = 0;
  int taken = 0;
  PairingKey::RandomSource source() {
    return [this] {
      ++taken;
      if (draws.empty()) return rest;
      const uint64_t next = draws.front();
      draws.pop_front();
      return next;
    };
  }
};

bool isDisplayForm(const std::string& key) {
  if (key.size() != 19) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    const bool dash = i % 5 == 4;
    if (dash != (key[i] == '-')) return false;
    if (!dash && alphabet.find(key[i]) == std::string_view::npos) return false;
  }
  return true;
}

TEST(PairingKeyTest, GeneratedKeysAreFourGroupsOfAlphabetCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string key = PairingKey::generate();
    EXPECT_TRUE(isDisplayForm(key)) << key;
    EXPECT_EQ(PairingKey::normalize(key).size(), 16U);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 200U);
}

TEST(PairingKeyTest, AlphabetLeavesOutLookAlikes) {
  EXPECT_EQ(alphabet.size(), 31U);
  for (const char c : std::string_view("ILO01")) {
    EXPECT_EQ(alphabet.find(c), std::string_view::npos) << c;
  }
}

TEST(PairingKeyTest, DrawBelowTwoToTheSixtyFourModThirtyOneIsRedrawn) {
  // 2^64 mod 31 is 16: a low word of 15 is rejected, 16 is the first kept.
  ASSERT_EQ(indexOf(drawWithLowWord(15)), 1U);
  ASSERT_EQ(indexOf(drawWithLowWord(16)), 30U);
  ScriptedSource random{{drawWithLowWord(15), drawWithLowWord(16)}, drawWithLowWord(16 + 31)};
  const std::string key = PairingKey::generate(random.source());
  EXPECT_EQ(random.taken, 17);
  EXPECT_EQ(key[0], alphabet[30]);
  EXPECT_EQ(key.substr(1, 3), std::string(3, alphabet[indexOf(drawWithLowWord(16 + 31))]));
}

TEST(PairingKeyTest, ZeroIsRejectedAndTheTopOfTheRangeIsTheLastCharacter) {
  ScriptedSource random{{0, 0, 0}, UINT64_MAX};
  EXPECT_EQ(PairingKey::generate(random.source()), "9999-9999-9999-9999");
  EXPECT_EQ(random.taken, 19);
}

TEST(PairingKeyTest, EveryIndexIsReachable) {
  // Draws spread evenly over the range hit each character.
  std::set<char> hit;
  for (uint64_t i = 0; i < 31; ++i) {
    ScriptedSource random{{}, UINT64_MAX / 31 * i + UINT64_MAX / 62};
    hit.insert(PairingKey::generate(random.source())[0]);
  }
  EXPECT_EQ(hit.size(), 31U);
}

TEST(PairingKeyTest, SourceFailureReachesTheCaller) {
  const PairingKey::RandomSource broken = []() -> uint64_t {
    throw std::runtime_error("no entropy");
  };
  EXPECT_THROW(PairingKey::generate(broken), std::runtime_error);
}

TEST(PairingKeyTest, Normalize) {
  struct Case {
    std::string input, expected;
  };
  // clang-format would break "\xC3\xA9" "5" (split so the escape ends) over two lines.
  // clang-format off
  const Case cases[] = {
      {"abcd-efgh ijkl_mnop", "ABCDEFGHIJKLMNOP"},
      {"ilo01-ILO01", "ILO01ILO01"},          // the alphabet is not checked
      {"AB\r\nCD\tEF", "ABCDEF"},
      {"\xC3\xA9" "5", "5"},                  // é5: the accented letter goes
      {"", ""},
      {"stra\xC3\x9F" "e", "STRASSE"},        // ß upper-cases to SS
      {"\xEF\xAC\x81", "FI"},                 // the fi ligature
      {"\xC4\xB1", "I"},                      // dotless i
      {"\xC5\xBF", "S"},                      // long s
      {"e\xCC\x81" "7", "7"},                 // e + combining acute: one accented character
      {"7\xE2\x83\xA3", ""},                  // keycap 7
      {"\xC7\xB0", ""},                       // ǰ: J + combining caron
      {"\xC5\x89", "N"},                      // ŉ: apostrophe, then N
      {"\xEF\xBC\xA1", ""},                   // full-width A is not ASCII
      {"\xD9\xA3", ""},                       // Arabic-Indic digit three
      {"A\xFF" "B\xC3", "AB"},                // bytes that are not UTF-8 are dropped
      {"\xC1\x81", ""},                       // an overlong 'A' is no A
      {"\xED\xA0\x80Z", "Z"},                 // an encoded surrogate is dropped
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(PairingKey::normalize(c.input), c.expected) << c.input;
  }
}

TEST(PairingKeyTest, Format) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"abcdefghjkmnpqrs", "ABCD-EFGH-JKMN-PQRS"},
      {"ABCD-EFGH-JKMN-PQRS", "ABCD-EFGH-JKMN-PQRS"},
      {"abcde", "ABCD-E"},
      {"abcdefgh", "ABCD-EFGH"},
      {"ab-cd-ef-gh-", "ABCD-EFGH"},
      {"abcd", "ABCD"},
      {"ab", "AB"},
      {"--", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairingKey::format(c.input), c.expected) << c.input;
  }
}

TEST(PairingKeyTest, LowerCaseKeyWithoutDashesFormatsAsItsDisplayForm) {
  const std::string key = PairingKey::generate();
  std::string lower = PairingKey::normalize(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(PairingKey::format(lower), key);
}

}  // namespace
}  // namespace zyno
