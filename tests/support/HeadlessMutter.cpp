// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HeadlessMutter.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dbus/SdBus.h"

namespace zyno::test {

namespace fs = std::filesystem;

namespace {

// mutter 43 names its first virtual monitor so.
constexpr const char* kVirtualMonitor = "Meta-0";
// Doubles as the bus name that the start-up wait checks and as the destination of the screen cast
// calls.
constexpr const char* kService = "org.gnome.Mutter.ScreenCast";

using dbus::BusError;

// Also the name of the interface that has CreateSession, so it is passed both as service and as
// interface.
constexpr const char* kRemoteService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteSession = "org.gnome.Mutter.RemoteDesktop.Session";

// One live recording, set up wholly in the constructor: an optional remote-desktop session, then
// the screen cast session, its stream, the signal match, Start, and a wait for the node id. Each
// step needs an object path or id answered by the one before. A constructed object therefore has a
// node, and the destructor stops whichever session was started.
class MutterScreenCast final : public HeadlessMutter::ScreenCast {
 public:
  MutterScreenCast(const std::string& address, uint32_t cursorMode, bool withPointer) {
    bus_ = dbus::openBusAt(address);
    if (!bus_) throw std::runtime_error("cannot connect to mutter's bus");
    std::string remoteId;
    // The remote-desktop session has to exist first, because its SessionId is what ties the screen
    // cast to it. An empty remote_ afterwards means a cast without a pointer, and Start, Stop and
    // movePointer branch on that.
    if (withPointer) {
      remote_ = callForPath(kRemoteService, "/org/gnome/Mutter/RemoteDesktop", kRemoteService,
                            "CreateSession", [](sd_bus_message*) { return 0; });
      BusError error;
      char* id = nullptr;
      const int r = sd_bus_get_property_string(bus_.get(), kRemoteService, remote_.c_str(),
                                               kRemoteSession, "SessionId", error.get(), &id);
      if (r < 0 || !id) throw std::runtime_error("no SessionId: " + error.message(r));
      remoteId = id;
      // sd-bus hands the property over as an allocated string that the caller frees; remoteId
      // already has its copy.
      free(id);
    }
    // The number after a{sv} is the count of dictionary entries that follow: 0 sends an empty
    // dictionary, 1 sends the single entry linking this cast to the remote-desktop session.
    session_ = callForPath(kService, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                           "CreateSession", [&](sd_bus_message* m) {
                             if (remoteId.empty()) return sd_bus_message_append(m, "a{sv}", 0);
                             return sd_bus_message_append(
                                 m, "a{sv}", 1, "remote-desktop-session-id", "s", remoteId.c_str());
                           });
    // Names the monitor by its connector and passes one option. The variadic append reads its
    // arguments by the type string, so cursorMode must stay a 32-bit unsigned value to match "u".
    stream_ = callForPath(kService, session_, "org.gnome.Mutter.ScreenCast.Session",
                          "RecordMonitor", [&](sd_bus_message* m) {
                            return sd_bus_message_append(m, "sa{sv}", kVirtualMonitor, 1,
                                                         "cursor-mode", "u", cursorMode);
                          });
    sd_bus_slot* slot = nullptr;
    // The match has to be in place before Start, since the signal announcing the node follows from
    // it and would be missed by a later match. If it arrives while Start's reply is awaited,
    // sd-bus queues it, and the loop below dispatches it. The stream's path keeps signals of other
    // streams out.
    const int r = sd_bus_match_signal(
        bus_.get(), &slot, nullptr, stream_.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
        "PipeWireStreamAdded",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          uint32_t node = 0;
          // A message that cannot be read leaves node_ empty, so the wait goes on until its
          // deadline.
          if (sd_bus_message_read(m, "u", &node) >= 0)
            static_cast<MutterScreenCast*>(data)->node_ = node;
          // Zero lets sd-bus offer the message to further handlers; a negative value would be
          // reported as an error.
          return 0;
        },
        this);
    if (r < 0) throw std::runtime_error("cannot watch mutter's stream");
    // Owning the slot keeps the match alive; releasing it removes the match, and with it the raw
    // pointer to this object.
    match_.reset(slot);
    BusError error;
    // A remote-desktop session starts its screen cast with it.
    const int started =
        remote_.empty()
            ? dbus::callMethod(bus_.get(), kService, session_.c_str(),
                               "org.gnome.Mutter.ScreenCast.Session", "Start", error, nullptr, "")
            : dbus::callMethod(bus_.get(), kRemoteService, remote_.c_str(), kRemoteSession, "Start",
                               error, nullptr, "");
    if (started < 0) throw std::runtime_error("Start failed: " + error.message(started));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A positive result means something was handled and more may be queued, so processing repeats
    // without sleeping. Otherwise the wait lasts at most 100,000 microseconds, a tenth of a
    // second, which keeps the deadline checked even on a silent bus.
    while (!node_ && std::chrono::steady_clock::now() < deadline) {
      if (sd_bus_process(bus_.get(), nullptr) > 0) continue;
      sd_bus_wait(bus_.get(), 100'000);
    }
    if (!node_) throw std::runtime_error("mutter announced no PipeWire stream");
  }

  // The stream's path goes along with x and y because the absolute position is relative to that
  // stream, not to the whole layout.
  void movePointer(double x, double y) override {
    if (remote_.empty()) throw std::runtime_error("a screen cast without a pointer");
    BusError error;
    const int r = dbus::callMethod(bus_.get(), kRemoteService, remote_.c_str(), kRemoteSession,
                                   "NotifyPointerMotionAbsolute", error, nullptr, "sdd",
                                   stream_.c_str(), x, y);
    if (r < 0) throw std::runtime_error("NotifyPointerMotionAbsolute failed: " + error.message(r));
  }

  // Stops the same object that Start was called on, so a linked cast ends through its
  // remote-desktop session. Results are ignored, as a destructor has nobody to report them to.
  ~MutterScreenCast() override {
    if (bus_ && !remote_.empty()) {
      BusError error;
      dbus::callMethod(bus_.get(), kRemoteService, remote_.c_str(), kRemoteSession, "Stop", error,
                       nullptr, "");
    } else if (bus_ && !session_.empty()) {
      BusError error;
      dbus::callMethod(bus_.get(), kService, session_.c_str(),
                       "org.gnome.Mutter.ScreenCast.Session", "Stop", error, nullptr, "");
    }
  }
  // The signal match holds this object's address, so it must stay where it was built. Deleting the
  // copies also suppresses the implicit moves.
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  // Dereferencing needs no check, because the constructor throws when no node was announced.
  uint32_t nodeId() const override { return *node_; }

 private:
  // Calls a method that answers an object path.
  template <class Append>
  std::string callForPath(const char* service, const std::string& path, const char* interface,
                          const char* method, Append append) {
    // From here one result code runs through building, appending, calling and reading: a step is
    // skipped once an earlier one failed, and a single check at the end reports it. A call that
    // could not be made counts as -ENOMEM.
    dbus::MessagePtr call =
        dbus::newMethodCall(bus_.get(), service, path.c_str(), interface, method);
    BusError error;
    sd_bus_message* raw = nullptr;
    int r = call ? append(call.get()) : -ENOMEM;
    // The time limit is in microseconds, so 10 seconds.
    if (r >= 0) r = sd_bus_call(bus_.get(), call.get(), 10'000'000, error.get(), &raw);
    const dbus::MessagePtr reply(raw);
    const char* result = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &result);
    if (r < 0 || !result)
      throw std::runtime_error(std::string(method) + " failed: " + error.message(r));
    // The path read from the reply points into that message; the conversion to std::string copies
    // it before reply is released.
    return result;
  }

  dbus::BusPtr bus_;
  dbus::SlotPtr match_;  // before the bus goes
  std::string remote_;
  std::string session_;
  std::string stream_;
  // Empty until the signal arrives, so "not announced yet" needs no reserved node number.
  std::optional<uint32_t> node_;
};

}  // namespace

// The PipeWire session comes first because it supplies the runtime folder, the bus address and the
// base environment mutter is started with.
HeadlessMutter::HeadlessMutter(int width, int height, bool fractionalScaling)
    : pipewire_(std::make_unique<PipeWireSession>()) {
  const fs::path dir = pipewire_->runtimeDir();
  auto env = pipewire_->clientEnv();
  env["HOME"] = (dir / "home").string();
  env["XDG_CONFIG_HOME"] = (dir / "home/.config").string();
  env["XDG_DATA_HOME"] = (dir / "home/.local/share").string();
  env["XDG_CACHE_HOME"] = (dir / "home/.cache").string();
  env["XDG_STATE_HOME"] = (dir / "home/.local/state").string();
  // Its settings stay in memory, not in the user's dconf database; or in a
  // key file of its own home, which is how it is given a setting at start.
  env["GSETTINGS_BACKEND"] = "memory";
  if (fractionalScaling) {
    // GLib's keyfile backend looks for this path under XDG_CONFIG_HOME, which was pointed into the
    // runtime folder above.
    const fs::path keyfile = dir / "home/.config/glib-2.0/settings/keyfile";
    fs::create_directories(keyfile.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // mutter starts and reads it.
    std::ofstream(keyfile) << "[org/gnome/mutter]\n"
                              "experimental-features=['scale-monitor-framebuffer']\n";
    env["GSETTINGS_BACKEND"] = "keyfile";
  }
  // Blank display names, so that mutter is not pointed at another compositor or X server.
  env["WAYLAND_DISPLAY"] = "";
  env["DISPLAY"] = "";
  env["XDG_SESSION_TYPE"] = "wayland";
  mutter_ = std::make_unique<Child>(
      std::vector<std::string>{"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                               std::to_string(width) + "x" + std::to_string(height)},
      env);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The socket file alone is not enough, since recordMonitor needs the bus name too. busctl runs
  // only once the socket exists, and fails while nobody owns the name. A mutter that has ended
  // breaks off the wait at once instead of using up the 15 seconds.
  for (;;) {
    std::string owned;
    const bool up =
        fs::exists(socket()) &&
        run({"busctl", "--address=" + pipewire_->busAddress(), "status", kService}, &owned, 5) == 0;
    if (up) break;
    if (!mutter_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("headless mutter did not start: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HeadlessMutter::~HeadlessMutter() {
  // mutter goes before the session whose bus and PipeWire daemon it uses.
  mutter_.reset();  // SIGTERM, then SIGKILL, by its process id
  pipewire_.reset();
}

// mutter is given no socket name, so this relies on it taking wayland-0 in its private runtime
// folder; the start-up wait checks the same path.
std::string HeadlessMutter::socket() const {
  return (pipewire_->runtimeDir() / "wayland-0").string();
}

std::map<std::string, std::string> HeadlessMutter::clientEnv() const {
  return {{"WAYLAND_DISPLAY", socket()}, {"XDG_RUNTIME_DIR", pipewire_->runtimeDir().string()}};
}

std::string HeadlessMutter::log() const {
  return "mutter: " + mutter_->output() + mutter_->errors() + "\n" + pipewire_->log();
}

std::unique_ptr<HeadlessMutter::ScreenCast> HeadlessMutter::recordMonitor(uint32_t cursorMode,
                                                                          bool withPointer) {
  return std::make_unique<MutterScreenCast>(pipewire_->busAddress(), cursorMode, withPointer);
}

void HeadlessMutter::setScale(double scale, int width, int height) {
  const std::vector<std::string> call{"busctl",
                                      "--address=" + pipewire_->busAddress(),
                                      "call",
                                      "org.gnome.Mutter.DisplayConfig",
                                      "/org/gnome/Mutter/DisplayConfig",
                                      "org.gnome.Mutter.DisplayConfig"};
  // The layout's serial: the signature, then the serial first of all.
  std::string state;
  auto get = call;
  get.push_back("GetCurrentState");
  unsigned serial = 0;
  // busctl prints the signature as one word and then the values, so the format skips a word and
  // reads a number: "ua(...) 3 ..." gives serial 3. The serial must be fresh, because mutter
  // refuses a layout based on an outdated one.
  if (run(get, &state, 5) != 0 || std::sscanf(state.c_str(), "%*s %u", &serial) != 1) {
    throw std::runtime_error("mutter told no display state: " + state);
  }
  // Method 1 applies the layout for this run only, without a confirmation.
  auto apply = call;
  for (std::string arg :
       {std::string("ApplyMonitorsConfig"), std::string("uua(iiduba(ssa{sv}))a{sv}"),
        std::to_string(serial), std::string("1"), std::string("1"), std::string("0"),
        std::string("0"), std::to_string(scale), std::string("0"), std::string("true"),
        std::string("1"), std::string(kVirtualMonitor),
        std::to_string(width) + "x" + std::to_string(height) + "@60.000", std::string("0"),
        std::string("0")}) {
    apply.push_back(arg);
  }
  std::string out;
  if (run(apply, &out, 5) != 0) {
    throw std::runtime_error("mutter took no monitor scale " + std::to_string(scale) + ": " + out);
  }
}

}  // namespace zyno::test
