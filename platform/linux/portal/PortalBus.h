// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop portal on sd-bus: its names, its calls, and what it offers.
// Used by the portal's own files only; callers see PortalSession.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/dbus/SdBus.h"

namespace zyno::portal {

inline constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
inline constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";

// A call of the portal's `interface` on its own object (`path` null) or on
// `path`; nothing when sd-bus cannot make one.
inline dbus::MessagePtr newCall(sd_bus* bus, const char* interface, const char* method,
                                const char* path = nullptr) {
  return dbus::newMethodCall(bus, kPortal, path ? path : kPortalPath, interface, method);
}

// The portal's properties that shape a request. `version` is missing when
// the portal offers no remote desktop, `why` then says what the bus said.
struct PortalOffer {
  std::optional<uint32_t> version;  // of RemoteDesktop
  std::optional<uint32_t> sourceTypes;
  std::optional<uint32_t> cursorModes;
  std::string why;
};
// Waits up to `timeoutUsec` for each property (0: sd-bus's default).
PortalOffer readOffer(sd_bus* bus, uint64_t timeoutUsec);

}  // namespace zyno::portal
