// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/Keychain.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeSecretStore.h"

namespace zyno {
namespace {

using test::FakeSecretStore;
using Call = FakeSecretStore::Call;

// Checks the rules Keychain puts on top of a raw secret store, using a fake that keeps items in
// memory and records calls. A write tries to update first and adds an item when the store reports
// none. readItem tells found, missing, unreadable and damaged apart, while read gives nullopt for
// the last three. States that a normal write would not produce are set up directly on the fake,
// through its items and failure switches.
TEST(KeychainTest, FirstWriteAddsThenLaterWritesUpdateTheSameItem) {
  FakeSecretStore store;
  EXPECT_EQ(Keychain::read(store, "pairingKey"), std::nullopt);
  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::missing);

  EXPECT_TRUE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
  // The first write already counts one update: it was tried, found no item, and led to the add.
  // The second write therefore brings the updates to 2 and leaves the adds at 1.
  EXPECT_EQ(store.callsOf("update").size(), 1u);
  ASSERT_EQ(store.callsOf("add").size(), 1u);

  EXPECT_TRUE(Keychain::write(store, "pairingKey", "WXYZ-EFGH-JKLM-NPQR"));
  EXPECT_EQ(store.callsOf("update").size(), 2u);
  EXPECT_EQ(store.callsOf("add").size(), 1u) << "an existing item is updated, never added twice";
  EXPECT_EQ(store.items.size(), 1u);
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "WXYZ-EFGH-JKLM-NPQR");
}

TEST(KeychainTest, ReadReturnsTheValueByteForByte) {
  FakeSecretStore store;
  // The empty string must come back as a value, not as nullopt. The last value is given its length
  // of 3, since building it from the literal alone would stop at the zero byte and leave just "a".
  for (const std::string& value : std::vector<std::string>{
           "ABCD-EFGH-JKLM-NPQR", "", "clé ünïcode ✓", std::string("a\0b", 3)}) {
    ASSERT_TRUE(Keychain::write(store, "pairingKey", value));
    EXPECT_EQ(Keychain::read(store, "pairingKey"), value);
  }
}

TEST(KeychainTest, OtherAccountsDoNotAffectTheKey) {
  FakeSecretStore store;
  Keychain::write(store, "other", "X");
  EXPECT_EQ(Keychain::read(store, "pairingKey"), std::nullopt);
  Keychain::write(store, "pairingKey", "K");
  Keychain::deleteItem(store, "other");
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "K");
}

TEST(KeychainTest, DeletingAMissingItemDoesNothing) {
  FakeSecretStore store;
  EXPECT_NO_THROW(Keychain::deleteItem(store, "pairingKey"));
  Keychain::write(store, "pairingKey", "K");
  Keychain::deleteItem(store, "pairingKey");
  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::missing);
}

// A keyring that is locked, still starting or refusing access must not have its
// key replaced: every paired device would stop working.
TEST(KeychainTest, AnUnreadableStoreIsNotMissingAndIsNeverOverwritten) {
  FakeSecretStore store;
  store.items["pairingKey"] = bytesOf("ABCD-EFGH-JKLM-NPQR");
  store.available = false;

  EXPECT_EQ(Keychain::readItem(store, "pairingKey"),
            (Keychain::Reading{Keychain::ReadStatus::unreadable, {}}));
  // read cannot tell this case from a missing key, so code that would create a new key has to look
  // at the status from readItem.
  EXPECT_EQ(Keychain::read(store, "pairingKey"), std::nullopt);

  EXPECT_FALSE(Keychain::write(store, "pairingKey", "NEWK-EFGH-JKLM-NPQR"));
  EXPECT_TRUE(store.callsOf("add").empty()) << "a failed update must not fall through to add";

  // Once the store answers again, the old key shows that the refused write changed nothing.
  store.available = true;
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
}

TEST(KeychainTest, AFailedAddReportsNotSaved) {
  FakeSecretStore store;
  // The update finds no item, so the write goes on to the add, and that failure is what it
  // reports.
  store.addFails = true;
  EXPECT_FALSE(Keychain::write(store, "pairingKey", "K"));
  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::missing);
}

TEST(KeychainTest, BytesThatAreNotUtf8AreADamagedValueThatAWriteReplaces) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool valid;
  };
  // Among the invalid ones, E2 announces three bytes but only two are there, C0 AF spells the
  // slash 2F in two bytes, ED A0 80 would be U+D800, and F4 90 80 80 would be U+110000, one past
  // the last code point.
  const std::vector<Case> cases = {
      {"ascii", bytesOf("ABCD"), true},
      {"two-byte", {0xC3, 0xA9}, true},
      {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, true},
      {"lone continuation", {0x80}, false},
      {"truncated", {0x41, 0xE2, 0x82}, false},
      {"overlong slash", {0xC0, 0xAF}, false},
      {"surrogate", {0xED, 0xA0, 0x80}, false},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
      {"invalid lead", {0xFF}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSecretStore store;
    // The bytes go straight into the fake, because they stand for damage that is already in the
    // store.
    store.items["pairingKey"] = c.bytes;
    auto reading = Keychain::readItem(store, "pairingKey");
    if (c.valid) {
      EXPECT_EQ(reading.status, Keychain::ReadStatus::found);
      EXPECT_EQ(reading.value, std::string(textOf(c.bytes)));
    } else {
      EXPECT_EQ(reading.status, Keychain::ReadStatus::damaged);
      EXPECT_EQ(Keychain::read(store, "pairingKey"), std::nullopt);
      // Unlike an unreadable store, a damaged one did answer and its value is of no use, so
      // replacing it is allowed. The item still exists, so the update succeeds and no add follows.
      EXPECT_TRUE(Keychain::write(store, "pairingKey", "K"));
      EXPECT_EQ(store.callsOf("add").size(), 0u) << "the damaged item is updated in place";
      EXPECT_EQ(Keychain::read(store, "pairingKey"), "K");
    }
  }
}

}  // namespace
}  // namespace zyno
