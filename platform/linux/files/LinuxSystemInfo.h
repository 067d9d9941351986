// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The computer's name: PRETTY_HOSTNAME from /etc/machine-info, else the host
// name, else "Computer". Any thread.

#include <filesystem>
#include <string>

#include "platform/SystemInfo.h"

namespace zyno {

class LinuxSystemInfo : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::filesystem::path machineInfo = "/etc/machine-info")
      : machineInfo_(std::move(machineInfo)) {}
  std::string computerName() override;

  // PRETTY_HOSTNAME of a machine-info text (shell-style assignments), or
  // empty. Exposed for tests.
  static std::string prettyHostname(const std::string& machineInfoText);
  // The name shown for a machine-info text and a host name, either of which
  // may be empty. Exposed for tests: no machine lacks a host name on demand.
  static std::string chooseName(const std::string& machineInfoText, const std::string& hostName);

 private:
  std::filesystem::path machineInfo_;
};

}  // namespace zyno
