// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestDesktop.h"

#include <X11/Xlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zyno::test {

// Prepares an X display and a settings folder for the host under test. startTray launches trayer
// and polls selectionOwned until the tray selection has an owner, so its caller gets a process
// back once the tray is in place. writeOnboarded stands apart and only writes the settings file.
bool selectionOwned(const std::string& display, const std::string& selection) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(display.c_str()),
                                                       &XCloseDisplay);
  if (!x) return false;
  // True looks the atom up without creating it, so a selection name the server has never seen
  // gives None and counts as unowned.
  Atom atom = XInternAtom(x.get(), selection.c_str(), True);
  return atom != None && XGetSelectionOwner(x.get(), atom) != None;
}

std::unique_ptr<Child> startTray(const std::string& display, TrayOptions options) {
  auto tray = std::make_unique<Child>(
      std::vector<std::string>{"trayer", "--edge", options.edge, "--align", "right", "--widthtype",
                               "request", "--height", std::to_string(options.height),
                               "--SetDockType", "true", "--transparent", "false"},
      std::map<std::string, std::string>{{"DISPLAY", display}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!selectionOwned(display, "_NET_SYSTEM_TRAY_S0")) {
    if (!tray->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("trayer did not take the tray on " + display + ": " +
                               tray->errors());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return tray;
}

void writeOnboarded(const std::filesystem::path& configHome) {
  // The folders come first because ofstream does not create them; ones that exist already are
  // accepted.
  std::filesystem::create_directories(configHome / "zyno-vivador");
  std::ofstream(configHome / "zyno-vivador" / "defaults.json") << "{\"didOnboard\": true}\n";
}

}  // namespace zyno::test
