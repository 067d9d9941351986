// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/Permissions.h"

namespace zyno::Permissions {

namespace {

// Title and detail are the backend's own words; keepsGrants() becomes desktopAsks.
Refusal refusal(const PrivacyHelp& help, PrivacyAccess& access) {
  return Refusal{help.title, help.detail, access.keepsGrants()};
}

}  // namespace

std::optional<Refusal> requestScreenRecording(PrivacyAccess& access) {
  if (access.requestCapture()) return std::nullopt;
  return refusal(access.captureHelp(), access);
}

std::optional<Refusal> requestAccessibility(PrivacyAccess& access) {
  // Checked first so that a permission already held starts no new request. Screen capture has no
  // such check: each call there goes to requestCapture().
  if (access.canPostEvents()) return std::nullopt;
  if (access.requestPostEvents()) return std::nullopt;
  return refusal(access.postEventsHelp(), access);
}

}  // namespace zyno::Permissions
