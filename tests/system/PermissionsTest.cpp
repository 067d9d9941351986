// SPDX-License-Identifier: GPL-3.0-or-later
// The two requests: granted, they explain nothing; refused, they pass on
// what the backend says stands in the way; and the input request asks
// nothing when the check already allows it.

#include "system/Permissions.h"

#include <gmock/gmock.h>

#include "tests/fakes/FakePrivacyAccess.h"

namespace zyno {
namespace {

using test::FakePrivacyAccess;

TEST(Permissions, GrantedRequestsExplainNothing) {
  FakePrivacyAccess access;
  EXPECT_EQ(Permissions::requestScreenRecording(access), std::nullopt);
  EXPECT_EQ(Permissions::requestAccessibility(access), std::nullopt);
}

TEST(Permissions, RefusedScreenPassesOnTheBackendsCause) {
  FakePrivacyAccess access;
  access.capture = false;
  // Every press asks again and explains again.
  for (int press = 0; press < 2; ++press) {
    auto refusal = Permissions::requestScreenRecording(access);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal,
              (Permissions::Refusal{access.captureTexts.title, access.captureTexts.detail}));
  }
  EXPECT_EQ(access.checks, 2);
}

TEST(Permissions, RefusedInputPassesOnTheBackendsCause) {
  FakePrivacyAccess access;
  access.postEvents = false;
  auto refusal = Permissions::requestAccessibility(access);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal,
            (Permissions::Refusal{access.postEventsTexts.title, access.postEventsTexts.detail}));
}

// A desktop that keeps grants words its refusals itself too: nothing here
// puts another backend's words in their place. Its cure is its own dialog,
// which the refusal says, so that the hint stays out of that dialog's way.
TEST(Permissions, WhereGrantsAreKeptTheBackendsCauseIsPassedOnAsWell) {
  FakePrivacyAccess access;
  access.keeps = true;
  access.capture = false;
  access.postEvents = false;
  EXPECT_EQ(Permissions::requestScreenRecording(access),
            (Permissions::Refusal{access.captureTexts.title, access.captureTexts.detail, true}));
  EXPECT_EQ(
      Permissions::requestAccessibility(access),
      (Permissions::Refusal{access.postEventsTexts.title, access.postEventsTexts.detail, true}));
}

TEST(Permissions, InputAlreadyAllowedMakesNoRequest) {
  FakePrivacyAccess access;
  EXPECT_EQ(Permissions::requestAccessibility(access), std::nullopt);
  // One check, no request (a request would check a second time).
  EXPECT_EQ(access.checks, 1);
}

}  // namespace
}  // namespace zyno
