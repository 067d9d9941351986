// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XScreenSaver.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/linux/x11/X11Support.h"

namespace zyno::x11 {

struct XScreenSaver::Impl {
  DisplayPtr display;
  int eventBase = -1;  // set once notifications are asked for
};

std::unique_ptr<XScreenSaver> XScreenSaver::open(const std::string& display) {
  // Opened plainly: the host's other X connections decide how protocol
  // errors are handled, and this one makes no request that can fail.
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display.reset(d);
  return std::unique_ptr<XScreenSaver>(new XScreenSaver(std::move(impl)));
}

XScreenSaver::XScreenSaver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XScreenSaver::~XScreenSaver() = default;

bool XScreenSaver::suspend(bool suspended) {
  Display* d = impl_->display.get();
  int event = 0, error = 0, major = 0, minor = 0;
  // Suspend arrived in 1.1; older servers would take it as a bad request.
  if (!XScreenSaverQueryExtension(d, &event, &error) ||
      !XScreenSaverQueryVersion(d, &major, &minor) || !(major > 1 || (major == 1 && minor >= 1))) {
    return false;
  }
  XScreenSaverSuspend(d, suspended ? True : False);
  XFlush(d);
  return true;
}

void XScreenSaver::reset() {
  XResetScreenSaver(impl_->display.get());
  XFlush(impl_->display.get());
}

bool XScreenSaver::watchNotifications() {
  Display* d = impl_->display.get();
  int eventBase = 0;
  int errorBase = 0;
  if (!XScreenSaverQueryExtension(d, &eventBase, &errorBase)) return false;
  XScreenSaverSelectInput(d, DefaultRootWindow(d), ScreenSaverNotifyMask);
  // In place on the server before the caller goes on to wait for it.
  XSync(d, False);
  impl_->eventBase = eventBase;
  return true;
}

int XScreenSaver::fd() const { return ConnectionNumber(impl_->display.get()); }

int XScreenSaver::readTurnedOff() {
  Display* d = impl_->display.get();
  int turnedOff = 0;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (impl_->eventBase >= 0 && event.type == impl_->eventBase + ScreenSaverNotify &&
        reinterpret_cast<XScreenSaverNotifyEvent*>(&event)->state == ScreenSaverOff) {
      ++turnedOff;
    }
  }
  return turnedOff;
}

}  // namespace zyno::x11
