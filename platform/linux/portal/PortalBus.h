// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop portal on sd-bus: its names, the bus connection a session
// holds, what the portal offers, and owners for the messages and slots the
// session keeps. Used by the portal's own files only; callers see
// PortalSession.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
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

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Entries of the a{sv} being written into `m`.
void appendString(sd_bus_message* m, const char* key, const std::string& value);
void appendU32(sd_bus_message* m, const char* key, uint32_t value);
void appendBool(sd_bus_message* m, const char* key, bool value);

// What an sd-bus call failed with: the bus error's message, else its name,
// else the errno text of `r` (0: none).
std::string errorText(const sd_bus_error* error, int r);

// `address` empty: the user's session bus. Nothing, with `r` the error, when
// it cannot be reached.
dbus::BusPtr openBus(const std::string& address, int& r);

// A call of the portal's `interface` on its own object (`path` null) or on
// `path`; nothing when sd-bus cannot make one.
MessagePtr newCall(sd_bus* bus, const char* interface, const char* method,
                   const char* path = nullptr);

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
