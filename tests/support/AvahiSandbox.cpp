// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AvahiSandbox.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zyno::test {

namespace {

// avahi-browse -p writes names with "\DDD" decimal escapes.
std::string unescape(const std::string& text) {
  // A backslash with three digits is tried first: "My\032Mac" becomes "My Mac", as 032 is read as
  // decimal 32. Otherwise a backslash yields the character after it, and one at the very end is
  // kept.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        isdigit(static_cast<unsigned char>(text[i + 1])) &&
        isdigit(static_cast<unsigned char>(text[i + 2])) &&
        isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      // Skips the three digits; the loop's own step then passes the last of them.
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Empty parts in the middle are kept, but a separator at the end adds no empty part: "a;;" gives
// "a" and "", and an empty line gives nothing.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// `"v=1" "id=ABC"` as avahi-browse prints a TXT record.
std::vector<std::string> txtEntries(const std::string& field) {
  std::vector<std::string> entries;
  size_t pos = 0;
  while ((pos = field.find('"', pos)) != std::string::npos) {
    // A quote without a partner ends the scan, and the entries found so far are returned.
    size_t end = field.find('"', pos + 1);
    if (end == std::string::npos) break;
    entries.push_back(field.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return entries;
}

// Tests the condition before the clock, so it is checked at least once even with a zero timeout,
// then again about every 50 ms.
template <class Pred>
bool waitFor(Pred done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// The process id in the name keeps test processes that run at the same time apart. A failure here
// does not throw but leaves its text in skipReason_, whereas the start methods throw.
AvahiSandbox::AvahiSandbox() : namespace_("zyno-avahi-" + std::to_string(::getpid())) {
  std::string out;
  if (run({"ip", "netns", "add", namespace_}, &out, 20) != 0) {
    skipReason_ = "cannot make a network namespace (ip netns add): " + out;
    return;
  }
  // Set as soon as the namespace exists, before loopback is configured, so that the destructor
  // removes it even if the next step fails.
  haveNamespace_ = true;
  // Loopback carries no multicast by default; inside this namespace it is
  // the only interface, so mDNS stays on it.
  if (run(inNamespace({"ip", "link", "set", "lo", "up", "multicast", "on"}), &out, 20) != 0) {
    skipReason_ = "cannot bring up loopback in a network namespace: " + out;
  }
}

// Takes things down in reverse: the daemon while its bus still runs, then the bus, then the
// namespace, and that only if this object created it.
AvahiSandbox::~AvahiSandbox() {
  stopDaemon();
  bus_.reset();
  if (haveNamespace_) run({"ip", "netns", "delete", namespace_}, nullptr, 20);
}

std::vector<std::string> AvahiSandbox::inNamespace(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"ip", "netns", "exec", namespace_});
  return argv;
}

// Must run before startDaemon(), whose process is pointed at this bus. The bus itself is started
// outside the network namespace; processes inside can still reach it because its Unix socket is
// found by file path.
void AvahiSandbox::startBus() {
  auto socket = dir_.path() / "bus";
  auto config = dir_.path() / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // dbus-daemon reads it.
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path="
      << socket.string()
      << "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  // Staying in the foreground keeps the bus a direct child, so running() reports on the bus
  // itself.
  bus_ = std::make_unique<Child>(std::vector<std::string>{
      "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
  // Waiting also ends when the process dies, so a bad start fails at once instead of after 10
  // seconds. The second running() check tells that case from success.
  if (!waitFor([&] { return std::filesystem::exists(socket) || !bus_->running(); }, 10) ||
      !bus_->running()) {
    throw std::runtime_error("private D-Bus did not start: " + bus_->errors());
  }
}

void AvahiSandbox::startDaemon() {
  auto config = dir_.path() / "avahi-daemon.conf";
  // Limits the daemon to IPv4 on loopback and leaves out the host info and workstation records it
  // could publish by itself.
  std::ofstream(config) << "[server]\n"
                           "host-name=zyno-test\n"
                           "use-ipv4=yes\n"
                           "use-ipv6=no\n"
                           "allow-interfaces=lo\n"
                           "enable-dbus=yes\n"
                           "[wide-area]\n"
                           "enable-wide-area=no\n"
                           "[publish]\n"
                           "publish-hinfo=no\n"
                           "publish-workstation=no\n"
                           "[reflector]\n"
                           "enable-reflector=no\n";
  // `ip netns exec` gives the daemon a mount namespace of its own; a fresh
  // /run there keeps its pid file and socket apart from any other daemon.
  daemon_ =
      spawn({"sh", "-c",
             "mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && exec avahi-daemon -f " +
                 config.string() + " --no-drop-root --no-chroot --no-rlimits --no-proc-title"});
  // Readiness is read from the daemon's error output; an early exit ends the wait too and is then
  // reported with that output.
  if (!waitFor(
          [&] {
            return daemon_->errors().find("Server startup complete") != std::string::npos ||
                   !daemon_->running();
          },
          15) ||
      !daemon_->running()) {
    throw std::runtime_error("avahi-daemon did not start: " + daemon_->errors());
  }
}

// Does nothing without a daemon, so the destructor can call it after a test has already stopped
// it. SIGTERM lets the daemon shut down by itself, with up to 10 seconds to do so before the child
// object is dropped.
void AvahiSandbox::stopDaemon() {
  if (!daemon_) return;
  daemon_->kill(SIGTERM);
  daemon_->wait(10);
  daemon_.reset();
}

// Runs the command inside the namespace with the system bus address replaced, so Avahi programs
// talk to the private bus.
std::unique_ptr<Child> AvahiSandbox::spawn(std::vector<std::string> argv) {
  return std::make_unique<Child>(
      inNamespace(std::move(argv)),
      std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", busAddress()}});
}

std::vector<BrowsedService> AvahiSandbox::browse(const std::string& type) {
  auto browser =
      spawn({"avahi-browse", "--resolve", "--terminate", "--parsable", "--no-db-lookup", type});
  browser->wait(20);
  std::vector<BrowsedService> services;
  std::istringstream lines(browser->output());
  std::string line;
  while (std::getline(lines, line)) {
    // =;interface;protocol;name;type;domain;host;address;port;txt
    auto fields = split(line, ';');
    // Keeps resolved records, which start with "=", and makes sure that fields[9] exists.
    if (fields.size() < 10 || fields[0] != "=") continue;
    // The name is unescaped only after the split, so a semicolon written as \059 cannot be taken
    // for a field separator.
    services.push_back(
        {unescape(fields[3]), fields[4], std::stoi(fields[8]), txtEntries(fields[9])});
  }
  return services;
}

}  // namespace zyno::test
