// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// zyno-vivador's command line. The host itself needs no arguments (a person
// or the desktop starts it bare); the options are the Linux conventions
// around it: help, version, a private display on request, and a way to see
// the pairing of a host that runs without a terminal.

#include <optional>
#include <string>

namespace zyno {

struct CommandLine {
  enum class Action { runHost, help, version, showPairing };

  Action action = Action::runHost;
  bool privateDisplay = false;

  // nullopt and a message for the caller's standard error on bad usage.
  static std::optional<CommandLine> parse(int argc, char** argv, std::string* error);
  static std::string helpText();
  static std::string versionText();
};

}  // namespace zyno
