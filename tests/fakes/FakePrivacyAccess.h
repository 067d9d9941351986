// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Permissions the test grants or denies; counts the checks. Asking re-checks,
// as on X11; with `keeps` set it plays a desktop that keeps grants (the
// portal), counting the forgets. Its texts are its own, so a test sees that
// they are passed on unchanged. One thread.

#include "platform/PrivacyAccess.h"

namespace zyno::test {

class FakePrivacyAccess : public PrivacyAccess {
 public:
  bool canCapture() override {
    ++checks;
    return capture;
  }
  bool canPostEvents() override {
    ++checks;
    return postEvents;
  }
  bool requestCapture() override { return canCapture(); }
  bool requestPostEvents() override { return canPostEvents(); }
  bool keepsGrants() override { return keeps; }
  void forgetGrant() override { ++forgets; }
  PrivacyHelp captureHelp() const override { return captureTexts; }
  PrivacyHelp postEventsHelp() const override { return postEventsTexts; }

  bool capture = true;
  bool postEvents = true;
  int checks = 0;
  bool keeps = false;
  int forgets = 0;
  PrivacyHelp captureTexts{"Fake: no capture here.", "Fake cannot capture",
                           "The fake's capture cause and cure."};
  PrivacyHelp postEventsTexts{"Fake: no events here.", "Fake cannot post events",
                              "The fake's event cause and cure."};
};

}  // namespace zyno::test
