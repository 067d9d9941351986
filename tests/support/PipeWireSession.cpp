// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PipeWireSession.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace zyno::test {

namespace fs = std::filesystem;

namespace {

// Runs a private session bus, a PipeWire daemon and WirePlumber inside one temporary folder and
// gives clients ways to reach them. The constructor starts them in that order, since each needs
// the ones before it, and polls pw-cli through waitFor() until each program answers. That helper
// tests its condition every 20 ms and once more after the deadline, so a late success still
// counts. Teardown goes the opposite way, and the child processes keep the output that log()
// gathers for error messages.
template <class Pred>
bool waitFor(double seconds, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace

PipeWireSession::PipeWireSession() {
  const fs::path dir = dir_.path();
  // The folder serves as XDG_RUNTIME_DIR, which by convention only its owner may access.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir / "home");
  bus_ = std::make_unique<PrivateBus>(PrivateBus::Type::session);
  // Everything either program reads or writes stays in the folder: its
  // configuration comes from /usr/share only, its state goes to our HOME.
  const std::map<std::string, std::string> env{
      {"HOME", (dir / "home").string()},
      {"XDG_RUNTIME_DIR", dir.string()},
      {"PIPEWIRE_RUNTIME_DIR", dir.string()},
      {"XDG_CONFIG_HOME", (dir / "home/.config").string()},
      {"XDG_STATE_HOME", (dir / "home/.local/state").string()},
      {"XDG_DATA_HOME", (dir / "home/.local/share").string()},
      {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
      {"PIPEWIRE_REMOTE", ""},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
  };
  pipewire_ = std::make_unique<Child>(std::vector<std::string>{"pipewire"}, env);
  // A daemon that has exited also ends the wait, so a failed start is reported at once; the second
  // check of running() tells the two outcomes apart.
  if (!waitFor(10,
               [&] {
                 return !pipewire_->running() || pwCli({"info", "0"}) == 0;
               }) ||
      !pipewire_->running()) {
    throw std::runtime_error("pipewire did not start: " + log());
  }
  wireplumber_ = std::make_unique<Child>(std::vector<std::string>{"wireplumber"}, env);
  // A running process is not enough: WirePlumber must appear among the daemon's clients, its name
  // matched with the quotes that pw-cli prints.
  const bool up = waitFor(10, [&] {
    std::string clients;
    return !wireplumber_->running() || (pwCli({"ls", "Client"}, &clients) == 0 &&
                                        clients.find("\"WirePlumber\"") != std::string::npos);
  });
  if (!up || !wireplumber_->running()) {
    throw std::runtime_error("wireplumber did not start: " + log());
  }
}

PipeWireSession::~PipeWireSession() {
  // WirePlumber goes before the daemon it is connected to, and the bus goes last because both were
  // given its address.
  wireplumber_.reset();  // SIGTERM, then SIGKILL, by process id
  pipewire_.reset();
  bus_.reset();
}

void PipeWireSession::stopDaemon() {
  wireplumber_.reset();
  // SIGKILL leaves the daemon no chance to say goodbye to its clients. The child object is kept,
  // so log() can still read its output.
  pipewire_->kill(SIGKILL);
  pipewire_->wait(5);
}

std::map<std::string, std::string> PipeWireSession::clientEnv() const {
  return {{"XDG_RUNTIME_DIR", dir_.path().string()},
          {"PIPEWIRE_RUNTIME_DIR", dir_.path().string()},
          {"PIPEWIRE_REMOTE", socket()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
}

int PipeWireSession::connect() const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket();
  // The path needs room for its closing zero byte, which the copy below includes: with Linux's
  // 108-byte field, 107 characters is the longest.
  if (path.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int PipeWireSession::pwCli(std::vector<std::string> args, std::string* output) const {
  std::vector<std::string> argv{"pw-cli", "-r", socket()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, output, 10, {{"PIPEWIRE_RUNTIME_DIR", dir_.path().string()}});
}

std::string PipeWireSession::log() const {
  std::string text;
  if (pipewire_) text += "pipewire: " + pipewire_->output() + pipewire_->errors();
  if (wireplumber_) text += "\nwireplumber: " + wireplumber_->output() + wireplumber_->errors();
  return text;
}

}  // namespace zyno::test
