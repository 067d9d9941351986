// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-screencast-node: the source of the peer pipeline on a mutter desktop in
// the end-to-end benchmark. It asks mutter (org.gnome.Mutter.ScreenCast on
// the session bus) for a screen cast of one monitor, prints "node N" once the
// cast's PipeWire node exists, and holds the cast until it is killed: mutter
// ends a cast whose caller has left the bus, so a one-shot call could not.
//
// usage: zyno-screencast-node [CONNECTOR]   (default: the primary monitor)
// Exits 1 when the cast cannot be made or mutter closes it.

#include <signal.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/linux/dbus/SdBus.h"

namespace {

using zyno::dbus::BusError;

constexpr const char* kService = "org.gnome.Mutter.ScreenCast";

volatile sig_atomic_t stopWanted = 0;

struct State {
  bool closed = false;
  bool announced = false;
};

int fail(const char* what, const BusError* error, int code) {
  std::fprintf(stderr, "zyno-screencast-node: %s: %s\n", what,
               (error ? error->message(code) : zyno::dbus::errorText(nullptr, code)).c_str());
  return 1;
}

// Calls `method` of `interface` at `path` and reads the object path it
// returns into `result`; a negative code on failure, with `error` set.
template <class... Args>
int callForPath(sd_bus* bus, const std::string& path, const char* interface, const char* method,
                BusError& error, std::string& result, const char* types, Args... args) {
  zyno::dbus::MessagePtr reply;
  int r = zyno::dbus::callMethod(bus, kService, path.c_str(), interface, method, error, &reply,
                                 types, args...);
  const char* value = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &value);
  if (r >= 0) result = value;
  return r;
}

int onStreamAdded(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& state = *static_cast<State*>(data);
  uint32_t node = 0;
  if (sd_bus_message_read(message, "u", &node) >= 0 && !state.announced) {
    state.announced = true;
    std::printf("node %u\n", node);
    std::fflush(stdout);
  }
  return 0;
}

int onClosed(sd_bus_message*, void* data, sd_bus_error*) {
  static_cast<State*>(data)->closed = true;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: zyno-screencast-node [CONNECTOR]\n");
    return 2;
  }
  const std::string connector = argc == 2 ? argv[1] : "";
  struct sigaction action {};
  action.sa_handler = [](int) { stopWanted = 1; };
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int r = 0;
  const zyno::dbus::BusPtr bus = zyno::dbus::openBusAt("", &r);
  if (!bus) return fail("cannot reach the session bus", nullptr, r);
  State state;
  BusError error;
  const char* sessionInterface = "org.gnome.Mutter.ScreenCast.Session";

  std::string session;
  r = callForPath(bus.get(), "/org/gnome/Mutter/ScreenCast", kService, "CreateSession", error,
                  session, "a{sv}", 0);
  if (r < 0) return fail("CreateSession", &error, r);
  sd_bus_match_signal(bus.get(), nullptr, kService, session.c_str(), sessionInterface, "Closed",
                      onClosed, &state);

  // Cursor mode 0: the cursor is not drawn into the picture (headless mutter
  // has no pointer to show anyway).
  std::string stream;
  r = callForPath(bus.get(), session, sessionInterface, "RecordMonitor", error, stream, "sa{sv}",
                  connector.c_str(), 1, "cursor-mode", "u", 0u);
  if (r < 0) return fail("RecordMonitor", &error, r);
  // The node is announced once the session starts; the match is in place first.
  sd_bus_match_signal(bus.get(), nullptr, kService, stream.c_str(),
                      "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", onStreamAdded,
                      &state);
  r = zyno::dbus::callMethod(bus.get(), kService, session.c_str(), sessionInterface, "Start", error,
                             nullptr, "");
  if (r < 0) return fail("Start", &error, r);

  while (!stopWanted && !state.closed) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return fail("the session bus", nullptr, r);
    if (r > 0) continue;
    // A signal wakes poll with EINTR; the loop then sees stopWanted.
    sd_bus_wait(bus.get(), 1'000'000);
  }
  if (!state.closed) {
    sd_bus_call_method(bus.get(), kService, session.c_str(), sessionInterface, "Stop", nullptr,
                       nullptr, "");
  }
  return state.closed ? 1 : 0;
}
