// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owning handles for sd-bus connections, shared by the D-Bus services.

#include <systemd/sd-bus.h>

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

}  // namespace zyno::dbus
