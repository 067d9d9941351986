// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeping a grant across runs. Where the portal persists remote-desktop
// sessions (RemoteDesktop version 2 or later), SelectDevices asks to persist
// until revoked and offers the restore token the last grant gave, kept in
// the defaults store; older portals (1.16) refuse a session that asks, so
// they are asked nothing and offered no token.
//
// Threads: any, as the defaults store.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DefaultsStore.h"
#include "platform/linux/portal/PortalSession.h"

namespace zyno {

// What SelectDevices asks for.
struct PortalDeviceSelection {
  uint32_t types = portalKeyboard | portalPointer;
  std::optional<uint32_t> persistMode;  // 2: until revoked
  std::optional<std::string> restoreToken;
  bool operator==(const PortalDeviceSelection&) const = default;
};
// Persistence only from RemoteDesktop version 2; a token only when there is
// a non-empty one.
PortalDeviceSelection portalDeviceSelection(uint32_t remoteDesktopVersion,
                                            const std::optional<std::string>& restoreToken);

// The restore token in `defaults` (under portalRestoreTokenKey), which must
// outlive it. A store that fails is logged, never thrown past.
class PortalRestoreToken {
 public:
  explicit PortalRestoreToken(DefaultsStore& defaults) : defaults_(defaults) {}

  // The selection for a portal of `remoteDesktopVersion`, with the saved
  // token where that portal takes one.
  PortalDeviceSelection selection(uint32_t remoteDesktopVersion) const;
  // Saves the token of a grant; a grant without one keeps the last.
  void keep(const std::optional<std::string>& token);
  // Deletes the saved token.
  void forget();

 private:
  DefaultsStore& defaults_;
};

}  // namespace zyno
