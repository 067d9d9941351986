// SPDX-License-Identifier: GPL-3.0-or-later
// A bus peer that owns a name and never answers: how a test makes a caller
// wait on a service that hangs (a keyring waiting on its prompt, a portal
// that is stuck). It prints "ready" once it owns the name, then the member of
// each method call it receives, one a line, so the test knows its caller now
// waits. It stays until it is stopped.
//
// Usage: zyno-silent-peer NAME   (on the bus of DBUS_SESSION_BUS_ADDRESS)

#include <systemd/sd-bus.h>

#include <cstdio>

namespace {

int swallow(sd_bus_message* message, void*, sd_bus_error*) {
  if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
  std::printf("%s\n", sd_bus_message_get_member(message));
  std::fflush(stdout);
  return 1;  // handled, and no reply is ever sent
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zyno-silent-peer NAME\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  if (sd_bus_add_fallback(bus, nullptr, "/", swallow, nullptr) < 0) return 1;
  if (sd_bus_request_name(bus, argv[1], 0) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
