// SPDX-License-Identifier: GPL-3.0-or-later
#include "transport/ZynoSecurity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zyno {
namespace {

// Checks that ZynoSecurity turns a pairing key, however it was typed, into the expected pre-shared
// key and connection settings. Derived bytes pass through hex so that they compare with the
// table's strings and read well in a failure. Reference keys and typed forms go through both
// preSharedKey and parameters, so the two ways to the key cannot drift apart.
std::string hex(const Bytes& bytes) {
  std::string out;
  // Two digits and the terminator that snprintf writes. The format pads with a zero, so byte 0x0a
  // gives "0a" and a 32-byte key always gives 64 characters.
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

// Reference values from `printf zyno-psk-v1 | openssl dgst -sha256 -mac HMAC
// -macopt key:<normalised key>`: the key is the HMAC key, the label the
// message. They pin the label's 11 bytes as well.
struct Reference {
  const char* normalisedKey;
  const char* preSharedKey;
};
constexpr Reference kReferences[] = {
    {"ABCDEFGHJKMNPQRS", "54f4676c4eefde1e575e6e27d5b6bbc2008207860679c54ffc852cb11909d155"},
    {"ABCDEFGHJKMNPQR1", "d5c238f8f685730e31ba1c453df64e658db8c0feac8fbcc64ce00da6fc87f66d"},
    {"ZYXWVUTSRQPNMKJH", "9ce5e11830369124cdd8ed094e7850da248b77b2c0dbb2ba55da03c09bdf1851"},
    {"2345678923456789", "7a3c72ac3696c3edeb312a6a7f4757c8d152c331ce2f8bc79aa7fbda660f8958"},
};

TEST(ZynoSecurityTest, PreSharedKeyIsHmacOfTheLabelUnderTheNormalisedKey) {
  for (const Reference& r : kReferences) {
    EXPECT_EQ(hex(ZynoSecurity::preSharedKey(r.normalisedKey)), r.preSharedKey) << r.normalisedKey;
    EXPECT_EQ(hex(ZynoSecurity::parameters(r.normalisedKey).preSharedKey), r.preSharedKey)
        << r.normalisedKey;
  }
}

TEST(ZynoSecurityTest, EveryFormOfOneKeyGivesTheSameKey) {
  const std::string expected = kReferences[0].preSharedKey;  // ABCDEFGHJKMNPQRS
  for (const char* form : {"ABCD-EFGH-JKMN-PQRS", "abcdefghjkmnpqrs", "abcd efgh jkmn pqrs",
                           " ABCD-efgh JKMN-pqrs ", "abcd efgh-jkmn_pqrs"}) {
    EXPECT_EQ(hex(ZynoSecurity::preSharedKey(form)), expected) << form;
    EXPECT_EQ(hex(ZynoSecurity::parameters(form).preSharedKey), expected) << form;
  }
  // Nothing else in the parameters depends on how the key was typed.
  EXPECT_EQ(ZynoSecurity::parameters("abcd efgh jkmn pqrs"),
            ZynoSecurity::parameters("ABCD-EFGH-JKMN-PQRS"));
}

TEST(ZynoSecurityTest, KeysDifferingInOneCharacterGiveDifferentKeys) {
  const Bytes base = ZynoSecurity::preSharedKey("ABCDEFGHJKMNPQRS");
  // Look-alikes typed by mistake are different characters.
  for (const char* other : {"ABCDEFGHJKMNPQRT", "1BCDEFGHJKMNPQRS", "ABCDEFGHJKMNPQR5",
                            "ABCDEFGHJKMNPQRSS", "ABCDEFGHIKMNPQRS"}) {
    // The fourth key has 17 characters: it would equal the base if extra input were cut off at 16.
    EXPECT_NE(ZynoSecurity::preSharedKey(other), base) << other;
  }
}

TEST(ZynoSecurityTest, ParametersAreTls12WithOnePskSuiteAndTunedTcp) {
  const NetParameters p = ZynoSecurity::parameters("ABCD-EFGH-JKMN-PQRS");
  EXPECT_EQ(p.preSharedKey.size(), 32u);
  EXPECT_EQ(p.preSharedKeyIdentity, "zyno");
  // Equal bounds leave no other version to negotiate, and the suite list is compared whole, so an
  // added suite fails as well.
  EXPECT_EQ(p.minimumTlsVersion, 0x0303);
  EXPECT_EQ(p.maximumTlsVersion, 0x0303);
  EXPECT_EQ(p.cipherSuites, std::vector<uint16_t>{0x00A8});
  EXPECT_TRUE(p.noDelay);
  EXPECT_TRUE(p.enableKeepalive);
  // With these three values a silent peer is given up after about 4 + 3 * 2 = 10 seconds.
  EXPECT_EQ(p.keepaliveIdle, std::chrono::seconds(4));
  EXPECT_EQ(p.keepaliveInterval, std::chrono::seconds(2));
  EXPECT_EQ(p.keepaliveCount, 3);
  EXPECT_EQ(p.connectionTimeout, seconds(6));
  EXPECT_TRUE(p.includePeerToPeer);
  EXPECT_EQ(p.serviceClass, NetServiceClass::interactiveVideo);
}

}  // namespace
}  // namespace zyno
