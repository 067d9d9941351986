// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A signal sent not as a broadcast but to each other connection on a bus
// alone (with a destination), as a hostile peer sends it to a host whose
// unique name it has learnt. A match rule on a well-known sender does not
// filter such a signal, so it tells whether the host checks the sender.
// Header only: tests that use it link libsystemd already.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zyno::test {

// The unique names of every connection on the bus of `bus` but its own.
inline std::vector<std::string> otherConnections(sd_bus* bus) {
  char** names = nullptr;
  EXPECT_GE(sd_bus_list_names(bus, &names, nullptr), 0);
  const char* self = nullptr;
  sd_bus_get_unique_name(bus, &self);
  std::vector<std::string> out;
  for (char** n = names; n && *n; ++n) {
    if ((*n)[0] == ':' && (!self || std::strcmp(*n, self) != 0)) out.emplace_back(*n);
    std::free(*n);
  }
  std::free(names);
  return out;
}

// Sends the signal to `destinations` alone and returns once the daemon has
// routed it (it answers a later call of ours only after that).
inline void signalTo(sd_bus* bus, const std::vector<std::string>& destinations, const char* path,
                     const char* interface, const char* member,
                     const std::function<void(sd_bus_message*)>& body) {
  for (const auto& destination : destinations) {
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(bus, &m, path, interface, member), 0);
    EXPECT_GE(sd_bus_message_set_destination(m, destination.c_str()), 0);
    body(m);
    EXPECT_GE(sd_bus_send(bus, m, nullptr), 0);
    sd_bus_message_unref(m);
  }
  sd_bus_message* reply = nullptr;
  EXPECT_GE(sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", nullptr, &reply, ""),
            0);
  sd_bus_message_unref(reply);
}

// The same, to each other connection on the bus.
inline void signalEachOther(sd_bus* bus, const char* path, const char* interface,
                            const char* member, const std::function<void(sd_bus_message*)>& body) {
  signalTo(bus, otherConnections(bus), path, interface, member, body);
}

}  // namespace zyno::test
