// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two requests behind the "Allow" buttons of the panel and the welcome
// window. They never write the published flags (the controller's poll and
// the shell's activation refresh do), so the views show a grant within a
// second whichever way it came.
//
// On X11 nothing grants a permission to one program: a request checks again.
// For the same reason there is no stale grant for the user to remove
// ("Already enabled?" has nothing to explain). Through a desktop portal the
// desktop grants both at once, in a request it shows the user, and may keep
// the grant for later runs: a request starts that dialog, and a kept grant
// can be forgotten. When the answer is still no, a request returns what
// stands in the way and its cure, as the backend words them, for the view to
// show.
//
// Main thread (the rule of PrivacyAccess).

#include <optional>
#include <string>

#include "platform/PrivacyAccess.h"

namespace zyno::Permissions {

// Why a permission is still missing after the request, and what cures it.
struct Refusal {
  std::string title;
  std::string detail;
  // The cure is a dialog of the desktop's own, opened by the request (where
  // the desktop keeps grants, it asks in one): the view's hint must not
  // cover it.
  bool desktopAsks = false;
  bool operator==(const Refusal&) const = default;
};

// Asks for screen capture; nothing when it is granted.
std::optional<Refusal> requestScreenRecording(PrivacyAccess& access);
// Asks for posting input events, unless already allowed; nothing when granted.
std::optional<Refusal> requestAccessibility(PrivacyAccess& access);

// Whether the desktop keeps per-program grants that can go stale.
inline bool offersStaleEntryHelp(PrivacyAccess& access) { return access.keepsGrants(); }
// Forgets the kept grant and asks again.
inline void forgetGrant(PrivacyAccess& access) { access.forgetGrant(); }

}  // namespace zyno::Permissions
