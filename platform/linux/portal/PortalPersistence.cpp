// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalPersistence.h"

#include "base/Error.h"
#include "base/Log.h"

namespace zyno {

PortalDeviceSelection portalDeviceSelection(uint32_t remoteDesktopVersion,
                                            const std::optional<std::string>& restoreToken) {
  PortalDeviceSelection selection;
  // Below version 2 both optional fields stay empty, whatever token was passed in, and only the
  // device types are asked for.
  if (remoteDesktopVersion >= 2) {
    selection.persistMode = 2;
    if (restoreToken && !restoreToken->empty()) selection.restoreToken = restoreToken;
  }
  return selection;
}

PortalDeviceSelection PortalRestoreToken::selection(uint32_t remoteDesktopVersion) const {
  std::optional<std::string> token;
  // Not read at all where it could not be offered.
  if (remoteDesktopVersion >= 2) token = defaults_.string(portalRestoreTokenKey);
  // The version is checked again in there, so the rule holds for callers that bring their own
  // token too.
  return portalDeviceSelection(remoteDesktopVersion, token);
}

void PortalRestoreToken::keep(const std::optional<std::string>& token) {
  // A grant that brings no token must not overwrite the one already saved.
  if (!token || token->empty()) return;
  // A failed save costs only another question at the next start, so the error ends here and the
  // present grant goes on.
  try {
    defaults_.setString(portalRestoreTokenKey, *token);
  } catch (const Error& e) {
    log("Zyno: the screen-sharing permission could not be saved (" + e.description +
        "); the desktop asks again at the next start");
  }
}

void PortalRestoreToken::forget() {
  // A store that cannot be written is logged here, so the caller need not expect an Error.
  try {
    defaults_.setString(portalRestoreTokenKey, "");
  } catch (const Error& e) {
    log("Zyno: the saved screen-sharing permission could not be deleted (" + e.description + ")");
  }
  log("Zyno: the saved screen-sharing permission was deleted; the desktop asks again");
}

}  // namespace zyno
