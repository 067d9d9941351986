// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HeadlessMutter.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zyno::test {

namespace fs = std::filesystem;

namespace {

// mutter 43 names its first virtual monitor so.
constexpr const char* kVirtualMonitor = "Meta-0";
constexpr const char* kService = "org.gnome.Mutter.ScreenCast";

class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  std::string text(int r) const {
    return error.message ? std::string(error.message) : "error " + std::to_string(-r);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
};

class MessagePtr {
 public:
  ~MessagePtr() { sd_bus_message_unref(m); }
  sd_bus_message* m = nullptr;
};

class MutterScreenCast final : public HeadlessMutter::ScreenCast {
 public:
  MutterScreenCast(const std::string& address, uint32_t cursorMode) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
      throw std::runtime_error("cannot connect to mutter's bus");
    }
    session_ =
        callForPath("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                    [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); });
    const std::string stream = callForPath(
        session_, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor", [&](sd_bus_message* m) {
          return sd_bus_message_append(m, "sa{sv}", kVirtualMonitor, 1, "cursor-mode", "u",
                                       cursorMode);
        });
    const int r = sd_bus_match_signal(
        bus_, &match_, nullptr, stream.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
        "PipeWireStreamAdded",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          uint32_t node = 0;
          if (sd_bus_message_read(m, "u", &node) >= 0)
            static_cast<MutterScreenCast*>(data)->node_ = node;
          return 0;
        },
        this);
    if (r < 0) throw std::runtime_error("cannot watch mutter's stream");
    BusError error;
    const int started =
        sd_bus_call_method(bus_, kService, session_.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                           "Start", &error.error, nullptr, "");
    if (started < 0) throw std::runtime_error("Start failed: " + error.text(started));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!node_ && std::chrono::steady_clock::now() < deadline) {
      if (sd_bus_process(bus_, nullptr) > 0) continue;
      sd_bus_wait(bus_, 100'000);
    }
    if (!node_) throw std::runtime_error("mutter announced no PipeWire stream");
  }

  ~MutterScreenCast() override {
    if (bus_ && !session_.empty()) {
      sd_bus_call_method(bus_, kService, session_.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                         "Stop", nullptr, nullptr, "");
    }
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(bus_);
  }
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  uint32_t nodeId() const override { return *node_; }

 private:
  // Calls a method that answers an object path.
  template <class Append>
  std::string callForPath(const std::string& path, const char* interface, const char* method,
                          Append append) {
    MessagePtr call, reply;
    BusError error;
    int r =
        sd_bus_message_new_method_call(bus_, &call.m, kService, path.c_str(), interface, method);
    if (r >= 0) r = append(call.m);
    if (r >= 0) r = sd_bus_call(bus_, call.m, 10'000'000, &error.error, &reply.m);
    const char* result = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.m, "o", &result);
    if (r < 0 || !result)
      throw std::runtime_error(std::string(method) + " failed: " + error.text(r));
    return result;
  }

  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  std::string session_;
  std::optional<uint32_t> node_;
};

}  // namespace

HeadlessMutter::HeadlessMutter(int width, int height)
    : pipewire_(std::make_unique<PipeWireSession>()) {
  const fs::path dir = pipewire_->runtimeDir();
  auto env = pipewire_->clientEnv();
  env["HOME"] = (dir / "home").string();
  env["XDG_CONFIG_HOME"] = (dir / "home/.config").string();
  env["XDG_DATA_HOME"] = (dir / "home/.local/share").string();
  env["XDG_CACHE_HOME"] = (dir / "home/.cache").string();
  env["XDG_STATE_HOME"] = (dir / "home/.local/state").string();
  // Its settings stay in memory, not in the user's dconf database.
  env["GSETTINGS_BACKEND"] = "memory";
  env["WAYLAND_DISPLAY"] = "";
  env["DISPLAY"] = "";
  env["XDG_SESSION_TYPE"] = "wayland";
  mutter_ = std::make_unique<Child>(
      std::vector<std::string>{"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                               std::to_string(width) + "x" + std::to_string(height)},
      env);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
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
  mutter_.reset();  // SIGTERM, then SIGKILL, by its process id
  pipewire_.reset();
}

std::string HeadlessMutter::socket() const {
  return (pipewire_->runtimeDir() / "wayland-0").string();
}

std::map<std::string, std::string> HeadlessMutter::clientEnv() const {
  return {{"WAYLAND_DISPLAY", socket()}, {"XDG_RUNTIME_DIR", pipewire_->runtimeDir().string()}};
}

std::string HeadlessMutter::log() const {
  return "mutter: " + mutter_->output() + mutter_->errors() + "\n" + pipewire_->log();
}

std::unique_ptr<HeadlessMutter::ScreenCast> HeadlessMutter::recordMonitor(uint32_t cursorMode) {
  return std::make_unique<MutterScreenCast>(pipewire_->busAddress(), cursorMode);
}

}  // namespace zyno::test
