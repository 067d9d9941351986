// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HeadlessSway.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zyno::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "zyno-wayland";

// Made once for every test on this machine; a later call finds it. Tests
// run in parallel, and useradd refuses while another holds /etc/passwd's
// lock, so the look-up and the making are serialised with a lock of our own.
passwd ensureUser() {
  // Even the look-up waits: a user half made by another test's useradd may
  // already be listed.
  const int lock = ::open("/tmp/zyno-wayland-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  std::string output;
  if (!::getpwnam(kUser)) {
    run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser},
        &output);
  }
  if (lock >= 0) ::close(lock);
  passwd* p = ::getpwnam(kUser);
  if (!p) throw std::runtime_error("useradd " + std::string(kUser) + " failed: " + output);
  return *p;
}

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

HeadlessSway::HeadlessSway(int width, int height) {
  const passwd user = ensureUser();
  const fs::path dir = dir_.path();
  if (::chown(dir.c_str(), user.pw_uid, user.pw_gid) != 0) {
    throw std::runtime_error("chown of the runtime folder failed");
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  {
    std::ofstream config(dir / "config");
    // No borders, so a window's surface starts at the output's corner and a
    // pointer position maps to the same surface position; no background
    // program (it would be one more process to end).
    config << "output HEADLESS-1 mode " << width << "x" << height << " position 0 0\n"
           << "default_border none\n"
           << "default_floating_border none\n"
           << "swaybg_command -\n"
           << "xwayland disable\n";
  }
  const std::string u = kUser;
  // setpriv execs sway itself (no process in between to forward signals),
  // and the parent-death signal is set after the change of user, which
  // would otherwise clear it.
  sway_ = std::make_unique<Child>(
      std::vector<std::string>{"setpriv", "--reuid=" + u, "--regid=" + u, "--init-groups",
                               "--pdeathsig=KILL", "sway", "-c", (dir / "config").string()},
      std::map<std::string, std::string>{{"HOME", dir.string()},
                                         {"XDG_RUNTIME_DIR", dir.string()},
                                         {"WLR_BACKENDS", "headless"},
                                         {"WLR_RENDERER", "pixman"},
                                         {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"DISPLAY", ""},
                                         // Where its IPC socket goes, not one of ours.
                                         {"SWAYSOCK", (dir / "sway-ipc.sock").string()}});
  const bool up = waitFor(10, [&] {
    if (!sway_->running()) return false;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") {
        socket_ = entry.path().string();
      }
      if (name.rfind("sway-ipc.", 0) == 0) ipcSocket_ = entry.path().string();
    }
    return !socket_.empty() && !ipcSocket_.empty();
  });
  if (!up) {
    std::string why = sway_->running() ? "(running) " : "(ended) ";
    for (const auto& entry : fs::directory_iterator(dir))
      why += entry.path().filename().string() + " ";
    why += log();
    sway_.reset();
    throw std::runtime_error("headless sway did not start: " + why);
  }
  // The output exists once sway answers on its IPC socket.
  if (!waitFor(10, [&] { return swaymsg({"-t", "get_outputs"}) == 0; })) {
    throw std::runtime_error("headless sway does not answer: " + log());
  }
}

HeadlessSway::~HeadlessSway() {
  sway_.reset();  // SIGTERM, then SIGKILL, by its process id
}

int HeadlessSway::swaymsg(std::vector<std::string> args, std::string* output) const {
  std::vector<std::string> argv{"swaymsg", "-s", ipcSocket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, output, 10);
}

std::map<std::string, std::string> HeadlessSway::clientEnv() const {
  return {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", dir_.path().string()}};
}

WaylandTestClient::WaylandTestClient(const HeadlessSway& sway, std::vector<uint32_t> colours)
    : child_(
          [&] {
            std::vector<std::string> argv{
                (binaryDir() / "tests/support/zyno-wayland-test-client").string()};
            for (uint32_t c : colours) {
              std::ostringstream hex;
              hex << std::hex << c;
              argv.push_back(hex.str());
            }
            return argv;
          }(),
          sway.clientEnv()) {}

std::vector<std::string> WaylandTestClient::lines() const {
  std::vector<std::string> result;
  std::istringstream in(child_.output());
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::string WaylandTestClient::waitForLine(const std::string& prefix, double timeoutSeconds,
                                           int skip) const {
  std::string found;
  waitFor(timeoutSeconds, [&] {
    int seen = 0;
    for (const auto& line : lines()) {
      if (line.rfind(prefix, 0) == 0 && seen++ == skip) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

void WaylandTestClient::nextColours() { child_.kill(SIGUSR1); }

}  // namespace zyno::test
