// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An sd-bus connection on one end of a socket pair, with no bus daemon on
// the other: enough to make messages (sealed and rewound, one reads as if it
// had arrived) and to run a loop on, never to call anyone. It waits in
// authentication until the peer end hangs up or sd-bus gives up on it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/linux/dbus/SdBus.h"

namespace zyno::test {

class DaemonlessBus {
 public:
  DaemonlessBus() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    sd_bus* raw = nullptr;
    EXPECT_GE(sd_bus_new(&raw), 0);
    bus_.reset(raw);
    // The bus takes the descriptor.
    EXPECT_GE(sd_bus_set_fd(raw, fds[0], fds[0]), 0);
    EXPECT_GE(sd_bus_start(raw), 0);
  }
  ~DaemonlessBus() { hangUp(); }
  DaemonlessBus(const DaemonlessBus&) = delete;
  DaemonlessBus& operator=(const DaemonlessBus&) = delete;

  sd_bus* get() const { return bus_.get(); }
  void hangUp() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

  // A signal whose body `body` appends, ready to read.
  dbus::MessagePtr message(const std::function<void(sd_bus_message*)>& body) {
    sd_bus_message* raw = nullptr;
    EXPECT_GE(sd_bus_message_new_signal(bus_.get(), &raw, "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.Request", "Response"),
              0);
    dbus::MessagePtr m(raw);
    body(m.get());
    EXPECT_GE(sd_bus_message_seal(m.get(), ++cookie_, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(m.get(), 1), 0);
    return m;
  }

 private:
  dbus::BusPtr bus_;
  int peer_ = -1;
  uint64_t cookie_ = 0;
};

}  // namespace zyno::test
