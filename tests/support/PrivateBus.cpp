// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PrivateBus.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zyno::test {

namespace {

// Runs a dbus-daemon on a socket in a temporary folder and talks to it through the busctl program.
// The constructor writes the configuration, starts the daemon and polls with socketAccepts until a
// connection succeeds, so address() can be used as soon as construction returns. busctl() puts
// that address in front of the caller's arguments, waitForName() polls through busctl(), and
// stop() ends the daemon. ScopedEnv is independent of the bus: it changes one environment variable
// and puts the earlier state back when it is destroyed.
bool socketAccepts(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PrivateBus::PrivateBus(Type type, std::optional<std::filesystem::path> serviceDir) {
  auto socket = dir_.path() / "bus";
  std::ofstream conf(dir_.path() / "bus.conf");
  conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig>\n"
       << "  <type>" << (type == Type::system ? "system" : "session") << "</type>\n"
       << "  <listen>unix:path=" << socket.string() << "</listen>\n"
       << "  <auth>EXTERNAL</auth>\n";
  if (serviceDir) conf << "  <servicedir>" << serviceDir->string() << "</servicedir>\n";
  conf << "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "    <allow user=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
  // Closed before the daemon starts, so that the buffered configuration is in the file when the
  // daemon reads it.
  conf.close();
  daemon_ = std::make_unique<Child>(std::vector<std::string>{
      "dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork",
      "--nopidfile"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!socketAccepts(socket)) {
    // A daemon that exits early ends the wait at once instead of using up the 10 seconds.
    if (!daemon_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("dbus-daemon did not start: " + daemon_->errors());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop() {
  // Does nothing once the daemon has ended, so the destructor can follow an explicit stop().
  if (daemon_ && daemon_->running()) {
    daemon_->kill(SIGTERM);
    // A negative result leads to SIGKILL, which a process can neither catch nor ignore.
    if (daemon_->wait(5) < 0) {
      daemon_->kill(SIGKILL);
      daemon_->wait(5);
    }
  }
}

int PrivateBus::busctl(std::vector<std::string> args, std::string* output) const {
  args.insert(args.begin(), {"busctl", "--address=" + address()});
  return run(std::move(args), output, 20);
}

bool PrivateBus::waitForName(const std::string& name, double timeoutSeconds) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out;
    // Exit code 0 alone is not enough: the call also succeeds for a name without an owner, and
    // then prints "b false".
    if (busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", "s", name},
               &out) == 0 &&
        out.find("b true") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the variable changes, since setenv may invalidate the pointer getenv returned.
  // If the variable was unset, old_ stays empty and the destructor unsets it again, which is not
  // the same as setting it to an empty string.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace zyno::test
