// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An Avahi daemon that mDNS cannot leave: it runs in a network namespace of
// its own whose only interface is loopback (allow-interfaces=lo), on a
// private D-Bus system bus in a temporary folder. Everything is stopped by
// process id and the namespace is deleted when the object goes.
//
// skipReason() is non-empty when the machine refuses to make the namespace
// (the test then skips with that text); failures after that are errors.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zyno::test {

struct BrowsedService {
  std::string name;
  std::string type;
  int port = 0;
  std::vector<std::string> txt;  // "key=value" entries
};

class AvahiSandbox {
 public:
  AvahiSandbox();
  ~AvahiSandbox();
  AvahiSandbox(const AvahiSandbox&) = delete;
  AvahiSandbox& operator=(const AvahiSandbox&) = delete;

  const std::string& skipReason() const { return skipReason_; }
  // For DBUS_SYSTEM_BUS_ADDRESS.
  std::string busAddress() const { return "unix:path=" + (dir_.path() / "bus").string(); }

  // Starts the private bus; then startDaemon() the Avahi daemon on it. Both
  // wait until they answer and throw std::runtime_error when they do not.
  void startBus();
  void startDaemon();
  void stopDaemon();

  // A program run inside the namespace, on the private bus.
  std::unique_ptr<Child> spawn(std::vector<std::string> argv);
  // Resolved services of `type` as avahi-browse inside the namespace sees them.
  std::vector<BrowsedService> browse(const std::string& type);

 private:
  std::vector<std::string> inNamespace(std::vector<std::string> argv) const;

  TempDir dir_;
  std::string namespace_;
  bool haveNamespace_ = false;
  std::string skipReason_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> daemon_;
};

}  // namespace zyno::test
