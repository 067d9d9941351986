// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zyno {
namespace {

// Holds the HMAC to a published test vector, and the random bytes and UUIDs to their length, form
// and lack of repeats.
TEST(CryptoTest, HmacSha256MatchesRfc4231Case2) {
  const Bytes mac = crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"));
  const Bytes expected = {0x5b, 0xdc, 0xc1, 0x46, 0xbf, 0x60, 0x75, 0x4e, 0x6a, 0x04, 0x24,
                          0x26, 0x08, 0x95, 0x75, 0xc7, 0x5a, 0x00, 0x3f, 0x08, 0x9d, 0x27,
                          0x39, 0x83, 0x9d, 0xec, 0x58, 0xb9, 0x64, 0xec, 0x38, 0x43};
  EXPECT_EQ(mac, expected);
}

TEST(CryptoTest, RandomBytesHaveTheLengthAskedAndDiffer) {
  EXPECT_TRUE(crypto::randomBytes(0).empty());
  const Bytes a = crypto::randomBytes(32), b = crypto::randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two sound 32-byte draws are equal with a chance of 1 in 2^256, so this does not fail by bad
  // luck.
  EXPECT_NE(a, b);
}

TEST(CryptoTest, RandomUuidIsUpperCaseVersion4) {
  // The 4 is the version digit and [89AB] the variant; regex_match has to cover the whole string.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = crypto::randomUUID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 50 entries mean no repeat.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace zyno
