// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrPrivacyAccess.h"

#include "platform/linux/wlroots/WaylandSupport.h"

namespace zyno {

namespace {

// Answers whether the screen can be copied or input sent by connecting to the compositor and
// testing which protocols it announces. Both checks share one helper, which takes the test as a
// callable and drops its connection on return, so no answer is cached. The help texts are fixed
// and do not depend on a check having run.
template <class Check>
bool offered(const std::string& socket, Check check) {
  try {
    auto display = wayland::connect(socket);
    // Declared after the connection it is built from, so it is destroyed first.
    wayland::Globals globals(display.get());
    return check(globals);
  } catch (const Error&) {
    // A compositor that cannot be reached counts as one that offers nothing; exceptions other than
    // Error still reach the caller.
    return false;
  }
}

}  // namespace

bool WlrPrivacyAccess::canCapture() {
  return offered(socket_, [](const wayland::Globals& g) { return g.screencopy() && g.shm(); });
}

bool WlrPrivacyAccess::canPostEvents() {
  return offered(socket_, [](const wayland::Globals& g) {
    // A virtual keyboard is created for a seat, so both input protocols without a seat still give
    // false.
    return g.virtualPointer() && g.virtualKeyboard() && g.seat();
  });
}

PrivacyHelp WlrPrivacyAccess::captureHelp() const {
  return PrivacyHelp{
      "Almost there: Zyno Vivador couldn't copy this computer's screen from its Wayland "
      "compositor. Check that it runs in your desktop session.",
      "Zyno Vivador cannot read your screen",
      "The Wayland compositor it serves does not offer screen copy (the wlr-screencopy protocol "
      "with shared memory), or is gone. Start Zyno Vivador inside your desktop session, as the "
      "user who is logged in, so that it can reach the compositor named in WAYLAND_DISPLAY."};
}

PrivacyHelp WlrPrivacyAccess::postEventsHelp() const {
  return PrivacyHelp{
      "To control your computer, Zyno Vivador needs a virtual pointer and keyboard, which this "
      "Wayland compositor doesn't offer.",
      "Zyno Vivador cannot move the pointer or type",
      "The Wayland compositor offers no virtual pointer and keyboard (the wlr-virtual-pointer "
      "and virtual-keyboard protocols, through which programs send pointer and key events) or "
      "no seat, or is gone. Start Zyno Vivador inside a desktop session whose compositor offers "
      "them, as sway does."};
}

}  // namespace zyno
