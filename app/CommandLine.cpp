// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

namespace zyno {

// Turns the arguments into a CommandLine value, or into an error text and nullopt, and holds the
// fixed help and version texts. Parsing only records what was asked; nothing is printed or run
// here. An unknown word ends the parse at once, while clashes between known options are judged
// after the loop, so their order on the line does not matter. With no arguments the defaults
// stand. `error` is written only on failure and must not be null then.
std::optional<CommandLine> CommandLine::parse(int argc, char** argv, std::string* error) {
  CommandLine line;
  // Counts occurrences, not kinds: `--help --help` makes 2 and is refused just as `--help
  // --version` is.
  int actions = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      line.action = Action::help;
      ++actions;
    } else if (arg == "-V" || arg == "--version") {
      line.action = Action::version;
      ++actions;
    } else if (arg == "--show-pairing") {
      line.action = Action::showPairing;
      ++actions;
    } else if (arg == "--private-display") {
      // A modifier, not an action, so it is not counted: `--private-display --help` passes, with
      // action help and the flag set.
      line.privateDisplay = true;
    } else {
      *error = "zyno-vivador: unknown option '" + arg + "'\nTry 'zyno-vivador --help'.\n";
      return std::nullopt;
    }
  }
  if (actions > 1) {
    *error =
        "zyno-vivador: --help, --version and --show-pairing go alone\n"
        "Try 'zyno-vivador --help'.\n";
    return std::nullopt;
  }
  // Past the count check `action` is the one action given, or runHost, so a single comparison
  // finds the clash in either order.
  if (line.privateDisplay && line.action == Action::showPairing) {
    *error = "zyno-vivador: --private-display is for starting a host, not for --show-pairing\n";
    return std::nullopt;
  }
  return line;
}

std::string CommandLine::helpText() {
  return R"(Usage: zyno-vivador [--private-display]
  or:  zyno-vivador --show-pairing

Serves this computer's screen to one paired phone or tablet on the local
network, encrypted with TLS and a pre-shared key made from the pairing key.
Without options it serves the desktop session it starts in: an X11 session
($DISPLAY), a wlroots Wayland compositor such as sway, or a Wayland desktop
with the screen-cast and remote-desktop portal (GNOME, KDE Plasma), whose own
dialog asks whether to share the screen. Where the desktop has a system tray,
the host lives there; without one its panel opens as a window at start, and a
second start brings it back. Started from a terminal, it also prints the
pairing key, link and QR code. With no display to serve it starts a private X
server of its own.

Options:
      --private-display  serve a private X server even inside a desktop session
                         (how the systemd user unit starts the host)
      --show-pairing     ask the host running in this session to print its
                         pairing key, link and QR code here, then exit
  -h, --help             show this help and exit
  -V, --version          show the version and exit

The host listens on TCP port 47800 (another one when that port is taken) and
advertises itself over DNS-SD (mDNS) where an Avahi daemon runs.

Exit status: 0 done, 1 the host could not start or no host answered
--show-pairing, 2 bad usage.
)";
}

std::string CommandLine::versionText() {
  // The first piece must be a std::string, since two plain literals cannot be joined with +.
  return std::string("zyno-vivador ") + ZYNO_VERSION +
         "\nCopyright (C) 2026 Zyno Vivador developers\n"
         "License GPL-3.0-or-later: GNU GPL version 3 or later "
         "<https://www.gnu.org/licenses/gpl.html>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace zyno
