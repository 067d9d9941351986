// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11PrivacyAccess.h"

#include <X11/Xutil.h>

#include "base/Error.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

// Finds out by trying whether the X display can be read and whether it offers XTEST, and holds the
// help texts for when either fails. Each check goes through tryOpen, which turns the Error of a
// failed open into a null pointer, so an unreachable server simply counts as a no. The connection
// closes when the check returns and no result is kept, so the next call sees the server as it then
// is.
x11::DisplayPtr tryOpen(const std::string& name) {
  try {
    return x11::openDisplay(name);
  } catch (const Error&) {
    return nullptr;
  }
}

}  // namespace

bool X11PrivacyAccess::canCapture() {
  auto display = tryOpen(displayName_);
  if (!display) return false;
  // A refused read comes back as an X error; the trap keeps it apart from errors recorded earlier
  // on this thread.
  x11::ErrorTrap trap(display.get());
  XImage* image =
      XGetImage(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
  // A null image settles the answer, so sync() runs only when there is one.
  bool ok = image != nullptr && trap.sync() == 0;
  if (image) XDestroyImage(image);
  return ok;
}

PrivacyHelp X11PrivacyAccess::captureHelp() const {
  return PrivacyHelp{
      "Almost there: Zyno Vivador couldn't read this computer's X display. Check that it runs in "
      "your desktop session.",
      "Zyno Vivador cannot read your screen",
      "The X display it serves refused to let it read the screen, or is gone. Start Zyno Vivador "
      "inside your desktop session, as the user who is logged in, so that it can open the "
      "display named in DISPLAY."};
}

PrivacyHelp X11PrivacyAccess::postEventsHelp() const {
  return PrivacyHelp{
      "To control your computer, Zyno Vivador needs the XTEST extension, which this X server "
      "doesn't offer.",
      "Zyno Vivador cannot move the pointer or type",
      "The X server runs without the XTEST extension, through which programs send pointer and "
      "key events. Start the X server with XTEST enabled: it is on unless the server was "
      "started with \"-extension XTEST\" or a configuration that disables it."};
}

bool X11PrivacyAccess::canPostEvents() {
  auto display = tryOpen(displayName_);
  if (!display) return false;
  int opcode = 0;
  int event = 0;
  int error = 0;
  // Only presence matters here; Xlib requires the three out-parameters, but their values go
  // unused.
  return XQueryExtension(display.get(), "XTEST", &opcode, &event, &error) != 0;
}

}  // namespace zyno
