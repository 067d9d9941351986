// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who holds an X selection, asked over a connection of the test's own: a
// program that claims one (a tray's _NET_SYSTEM_TRAY_S0, a clipboard) is
// ready for the clients that look for it only once it owns it.

#include <string>

namespace zyno::test {

// Whether some client owns `selection` on `display`; false when the display
// cannot be opened.
bool selectionOwned(const std::string& display, const std::string& selection);

}  // namespace zyno::test
