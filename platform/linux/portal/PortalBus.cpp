// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalBus.h"

#include <cstring>

namespace zyno::portal {

namespace {

// A property of type "u" of the portal.
std::optional<uint32_t> property(sd_bus* bus, const char* interface, const char* name,
                                 uint64_t timeoutUsec, std::string* why) {
  dbus::MessagePtr m = newCall(bus, "org.freedesktop.DBus.Properties", "Get");
  if (!m) return std::nullopt;
  sd_bus_message_append(m.get(), "ss", interface, name);
  sd_bus_message* raw = nullptr;
  dbus::BusError error;
  // On failure `raw` stays null and r is a negative errno, so the reply holds nothing and must not
  // be read. The bus's own words go to `why` when the caller gave one.
  const int r = sd_bus_call(bus, m.get(), timeoutUsec, error.get(), &raw);
  const dbus::MessagePtr reply(raw);
  if (r < 0) {
    if (why) *why = error.message(r);
    return std::nullopt;
  }
  uint32_t value = 0;
  // Properties.Get wraps its answer in a variant. A property of another type than "u" makes the
  // read fail, and counts as missing.
  if (const int read = sd_bus_message_read(reply.get(), "v", "u", &value); read < 0) {
    if (why) *why = std::strerror(-read);
    return std::nullopt;
  }
  return value;
}

}  // namespace

PortalOffer readOffer(sd_bus* bus, uint64_t timeoutUsec) {
  PortalOffer offer;
  // The version is the gate: without it the other two properties are not asked for, so a silent
  // portal costs one timeout, not three.
  offer.version = property(bus, kRemoteDesktop, "version", timeoutUsec, &offer.why);
  if (!offer.version) return offer;
  // These two pass no `why`: a failure leaves its field empty and the offer still stands on its
  // version.
  offer.sourceTypes = property(bus, kScreenCast, "AvailableSourceTypes", timeoutUsec, nullptr);
  offer.cursorModes = property(bus, kScreenCast, "AvailableCursorModes", timeoutUsec, nullptr);
  return offer;
}

}  // namespace zyno::portal
