// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real zyno-vivador under a pseudo-terminal, as a person starts it: it
// then prints its pairing block, which tests read the way a user does. Its
// configuration lives in a temporary folder, and both D-Bus addresses point
// at sockets that do not exist, so the run touches no real bus, keyring or
// settings of this machine.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace zyno::test {

class HostProcess {
 public:
  // `display`: DISPLAY for the host; nullopt leaves it unset. `terminal`
  // false runs it with standard output and error on a pipe instead. `env`
  // adds to the environment, and may replace the addresses of the buses.
  explicit HostProcess(std::optional<std::string> display, bool terminal = true,
                       std::map<std::string, std::string> env = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The host's own folder: its XDG_RUNTIME_DIR, unless `env` named another.
  const std::filesystem::path& home() const { return home_.path(); }
  // Everything the host has written so far (terminal control codes included).
  std::string output() const;
  // Waits up to `seconds` for `text` to appear in the output.
  bool waitFor(const std::string& text, double seconds = 20) const;
  // The value after "<label>: " on its line, once the line is complete.
  std::optional<std::string> field(const std::string& label, double seconds = 20) const;

  // Sends `signal` and waits; the exit code, 128 + signal when killed by
  // one, or -1 when it is still running after `seconds`.
  int stop(int signal, double seconds = 15);

 private:
  void readLoop();

  TempDir home_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string output_;
  std::optional<int> exit_;
};

}  // namespace zyno::test
