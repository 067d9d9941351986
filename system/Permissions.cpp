// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/Permissions.h"

namespace zyno::Permissions {

namespace {

// Where the desktop asks the user itself, what is missing is the answer.
Refusal desktopRequest() {
  return Refusal{
      "Answer your desktop's screen-sharing request",
      "Your desktop asks whether Zyno Vivador may share your screen and use the pointer and "
      "keyboard. Choose the screen and allow remote control in that dialog. If no dialog "
      "appears, the desktop refused the request; use \"Allow\" again to ask once more."};
}

}  // namespace

std::optional<Refusal> requestScreenRecording(PrivacyAccess& access) {
  if (access.requestCapture()) return std::nullopt;
  if (access.keepsGrants()) return desktopRequest();
  return Refusal{
      "Zyno Vivador cannot read your screen",
      "The X display it serves refused to let it read the screen, or is gone. Start Zyno Vivador "
      "inside your desktop session, as the user who is logged in, so that it can open the "
      "display named in DISPLAY."};
}

std::optional<Refusal> requestAccessibility(PrivacyAccess& access) {
  if (access.canPostEvents()) return std::nullopt;
  if (access.requestPostEvents()) return std::nullopt;
  if (access.keepsGrants()) return desktopRequest();
  return Refusal{
      "Zyno Vivador cannot move the pointer or type",
      "The X server runs without the XTEST extension, through which programs send pointer and "
      "key events. Start the X server with XTEST enabled: it is on unless the server was "
      "started with \"-extension XTEST\" or a configuration that disables it."};
}

}  // namespace zyno::Permissions
