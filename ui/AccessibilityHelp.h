// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Already enabled?": help for a grant the desktop remembers but that no
// longer works. On the portal path the desktop keeps the screen-sharing and
// remote-control permission for later runs; the help offers to forget it
// and answer the desktop's request again. Offered only where the desktop
// keeps grants (PrivacyAccess::keepsGrants); X11 keeps none.
//
// Main thread.

class QPushButton;
class QWidget;

namespace zyno {

class PrivacyAccess;

namespace AccessibilityHelp {

// The link-style button, in the caption text style; nullptr where the
// desktop keeps no grants. Pressing it asks, then forgets the grant.
QPushButton* makeButton(PrivacyAccess& access, QWidget* parent);

}  // namespace AccessibilityHelp
}  // namespace zyno
