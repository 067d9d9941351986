// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A D-Bus daemon of a test's own: its configuration and socket live in a
// temporary folder, and it is stopped by its process id. It stands in for the
// session bus or the system bus (pass its address in DBUS_SESSION_BUS_ADDRESS
// or DBUS_SYSTEM_BUS_ADDRESS); the machine's own buses are never touched.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"

namespace zyno::test {

class PrivateBus {
 public:
  enum class Type { session, system };

  // Starts the daemon and waits until its socket accepts connections.
  // Services in `serviceDir` can be started on demand (session buses only).
  // Throws std::runtime_error when it does not come up.
  explicit PrivateBus(Type type, std::optional<std::filesystem::path> serviceDir = {});
  ~PrivateBus();

  // "unix:path=..."
  std::string address() const { return "unix:path=" + (dir_.path() / "bus").string(); }
  pid_t pid() const { return daemon_->pid(); }
  // Waits up to `timeoutSeconds` for `name` to have an owner on this bus.
  bool waitForName(const std::string& name, double timeoutSeconds) const;
  // Runs busctl against this bus; returns its exit code, output in `output`.
  int busctl(std::vector<std::string> args, std::string* output) const;
  void stop();

 private:
  TempDir dir_;
  std::unique_ptr<Child> daemon_;
};

// Sets an environment variable for as long as it lives, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zyno::test
