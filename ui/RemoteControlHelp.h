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

namespace RemoteControlHelp {

// The dialog's texts. The path of the running program follows the body, so
// that the user sees which copy asks.
inline constexpr const char* title = "Forget the desktop's permission and ask again?";
inline constexpr const char* body =
    "Your desktop remembers that it allowed Zyno Vivador screen sharing and remote control. If "
    "they no longer work, forget that permission: your desktop asks again, and you choose the "
    "screen and allow remote control in its request.";
inline constexpr const char* forget = "Forget and ask again";

// The link-style button, in the caption text style; nullptr where the
// desktop keeps no grants. Pressing it asks, then forgets the grant.
QPushButton* makeButton(PrivacyAccess& access, QWidget* parent);

}  // namespace RemoteControlHelp
}  // namespace zyno
