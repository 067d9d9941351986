// SPDX-License-Identifier: GPL-3.0-or-later
// The restore token in the defaults store: what a portal of each version is
// offered, what a grant saves, and a store that fails.

#include "platform/linux/portal/PortalPersistence.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeDefaultsStore.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using Write = test::FakeDefaultsStore::Write;

// Version 1 gets the device types alone, while version 2 also gets a persist mode, with or without
// a token. An empty saved string counts as no token, which is what makes forgetting by writing an
// empty string work.
TEST(PortalRestoreTokenTest, ASavedTokenIsOfferedOnlyToAPortalThatPersists) {
  struct Case {
    uint32_t version;
    std::optional<std::string> saved;
    PortalDeviceSelection expected;
  };
  const Case cases[] = {
      {1, "saved", {3, std::nullopt, std::nullopt}},
      {2, "saved", {3, 2u, "saved"}},
      {2, "", {3, 2u, std::nullopt}},  // forgotten
      {2, std::nullopt, {3, 2u, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    test::FakeDefaultsStore defaults;
    // Filling the store with put is not recorded in writes(), so the tests below can compare that
    // list with what the token code wrote itself.
    if (c.saved) defaults.put(portalRestoreTokenKey, *c.saved);
    EXPECT_EQ(PortalRestoreToken(defaults).selection(c.version), c.expected);
  }
}

TEST(PortalRestoreTokenTest, AGrantSavesItsTokenAndForgettingEmptiesIt) {
  struct Case {
    const char* name;
    std::optional<std::string> granted;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {"a token", "token-2", {{portalRestoreTokenKey, std::string("token-2")}}},
      {"an empty token keeps the last", "", {}},
      {"no token keeps the last", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeDefaultsStore defaults;
    defaults.put(portalRestoreTokenKey, std::string("token-1"));
    // A grant that brings no token, or an empty one, must not overwrite token-1; hence the empty
    // list of writes in those cases.
    PortalRestoreToken(defaults).keep(c.granted);
    EXPECT_EQ(defaults.writes(), c.writes);
  }
  test::FakeDefaultsStore defaults;
  defaults.put(portalRestoreTokenKey, std::string("token-1"));
  PortalRestoreToken(defaults).forget();
  // Forgetting is a write of an empty string under the same key, not a removal of it.
  EXPECT_EQ(defaults.writes(), (std::vector<Write>{{portalRestoreTokenKey, std::string()}}));
}

TEST(PortalRestoreTokenTest, AStoreThatFailsIsLoggedNotThrown) {
  test::FakeDefaultsStore defaults;
  defaults.writeFails = true;
  PortalRestoreToken token(defaults);
  // The capture starts before the two calls, and their messages differ, so each failure is seen on
  // its own.
  test::LogCapture logs;
  EXPECT_NO_THROW(token.keep(std::string("token-2")));
  EXPECT_TRUE(logs.contains("could not be saved"));
  EXPECT_NO_THROW(token.forget());
  EXPECT_TRUE(logs.contains("could not be deleted"));
}

}  // namespace
}  // namespace zyno
