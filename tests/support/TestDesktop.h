// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop around the host as a user has it, on a private X server: a
// system tray (trayer) and a configuration in which the welcome window was
// seen. On such a desktop the host shows neither its welcome window nor its
// panel at start, so nothing of it covers the picture or takes the focus.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/TestSupport.h"

namespace zyno::test {

// Whether some client owns `selection` on `display`; false when the display
// cannot be opened. A program that claims one (a tray's _NET_SYSTEM_TRAY_S0)
// is ready for the clients that look for it only once it owns it.
bool selectionOwned(const std::string& display, const std::string& selection);

struct TrayOptions {
  std::string edge = "bottom";  // "top" or "bottom", at the right end
  int height = 16;
};

// Starts trayer on `display` and returns once it owns the tray selection: a
// host started before that rightly finds no tray and opens its panel as a
// window. Throws std::runtime_error when trayer does not get there in 20 s.
std::unique_ptr<Child> startTray(const std::string& display, TrayOptions options = {});

// Writes the host's settings under `configHome` (its XDG_CONFIG_HOME) as a
// user leaves them who has seen the welcome window.
void writeOnboarded(const std::filesystem::path& configHome);

}  // namespace zyno::test
