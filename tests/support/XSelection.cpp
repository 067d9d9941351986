// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/XSelection.h"

#include <X11/Xlib.h>

#include <memory>

namespace zyno::test {

// Opens a connection for this one question and closes it on every return; an atom the server has
// never interned stays uncreated and counts as unowned.
bool selectionOwned(const std::string& display, const std::string& selection) {
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x(XOpenDisplay(display.c_str()),
                                                       &XCloseDisplay);
  if (!x) return false;
  Atom atom = XInternAtom(x.get(), selection.c_str(), True);
  return atom != None && XGetSelectionOwner(x.get(), atom) != None;
}

}  // namespace zyno::test
