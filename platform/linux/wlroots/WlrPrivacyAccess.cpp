// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrPrivacyAccess.h"

#include "platform/linux/wlroots/WaylandSupport.h"

namespace zyno {

namespace {

template <class Check>
bool offered(const std::string& socket, Check check) {
  try {
    auto display = wayland::connect(socket);
    wayland::Globals globals(display.get());
    return check(globals);
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

bool WlrPrivacyAccess::canCapture() {
  return offered(socket_, [](const wayland::Globals& g) { return g.screencopy() && g.shm(); });
}

bool WlrPrivacyAccess::canPostEvents() {
  return offered(socket_, [](const wayland::Globals& g) {
    return g.virtualPointer() && g.virtualKeyboard() && g.seat();
  });
}

}  // namespace zyno
