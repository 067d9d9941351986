// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owning handles for sd-bus connections, shared by the D-Bus services.

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace zyno::dbus {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
// One bus connection; flushed and closed when dropped.
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

// The system bus or the user's session bus; nothing when it cannot be reached.
inline BusPtr openBus(bool system) {
  sd_bus* bus = nullptr;
  if ((system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus)) < 0) return nullptr;
  return BusPtr(bus);
}

// Whether `m` was sent by the connection that owns `name` at this moment;
// for the bus's own signals `name` is "org.freedesktop.DBus". A match rule on
// a well-known sender filters only broadcasts: a signal addressed to us
// directly is delivered whoever sent it, so every handler asks here. Makes
// a blocking call to the bus, which sd-bus allows inside a callback.
inline bool sentBy(sd_bus_message* m, const char* name) {
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || !name) return false;
  // The daemon stamps its own messages with its name, and no one else may.
  if (std::strcmp(name, "org.freedesktop.DBus") == 0) return std::strcmp(sender, name) == 0;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int r =
      sd_bus_call_method(sd_bus_message_get_bus(m), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", name);
  sd_bus_error_free(&error);
  if (r < 0) return false;
  const char* owner = nullptr;
  const bool same =
      sd_bus_message_read(reply, "s", &owner) >= 0 && owner && std::strcmp(owner, sender) == 0;
  sd_bus_message_unref(reply);
  return same;
}

}  // namespace zyno::dbus
