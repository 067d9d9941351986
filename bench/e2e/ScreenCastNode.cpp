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
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kService = "org.gnome.Mutter.ScreenCast";

volatile sig_atomic_t stopWanted = 0;

struct State {
  bool closed = false;
  bool announced = false;
};

// Owners of what sd-bus hands out, so every return frees it.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
};
using Bus = std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)>;
using Reply = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

int fail(const char* what, const BusError* error, int code) {
  std::fprintf(stderr, "zyno-screencast-node: %s: %s\n", what,
               error && error->error.message ? error->error.message : std::strerror(-code));
  return 1;
}

// Calls `method` of `interface` at `path` and reads the object path it
// returns into `result`; a negative code on failure, with `error` set.
template <class... Args>
int callForPath(sd_bus* bus, const std::string& path, const char* interface, const char* method,
                BusError& error, std::string& result, const char* types, Args... args) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_call_method(bus, kService, path.c_str(), interface, method, &error.error, &raw,
                             types, args...);
  const Reply reply(raw, sd_bus_message_unref);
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

  sd_bus* raw = nullptr;
  int r = sd_bus_open_user(&raw);
  if (r < 0) return fail("cannot reach the session bus", nullptr, r);
  const Bus bus(raw, sd_bus_flush_close_unref);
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
  r = sd_bus_call_method(bus.get(), kService, session.c_str(), sessionInterface, "Start",
                         &error.error, nullptr, "");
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
