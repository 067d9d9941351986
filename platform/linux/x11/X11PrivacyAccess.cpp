// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11PrivacyAccess.h"

#include <X11/Xutil.h>

#include "base/Error.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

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
  x11::ErrorTrap trap(display.get());
  XImage* image =
      XGetImage(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
  bool ok = image != nullptr && trap.sync() == 0;
  if (image) XDestroyImage(image);
  return ok;
}

bool X11PrivacyAccess::canPostEvents() {
  auto display = tryOpen(displayName_);
  if (!display) return false;
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(display.get(), "XTEST", &opcode, &event, &error) != 0;
}

}  // namespace zyno
