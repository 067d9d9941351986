// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxPowerManager.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/linux/dbus/SdBus.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

using dbus::BusPtr;
using x11::DisplayPtr;

constexpr const char* who = "Zyno Vivador";

BusPtr openSessionBus() { return dbus::openBus(false); }

}  // namespace

struct LinuxPowerManager::Held {
  Kind kind;
  int inhibitFd = -1;  // the logind inhibitor; closing it releases it
  bool xSuspended = false;
  uint32_t screenSaverCookie = 0;
  bool screenSaverInhibited = false;
};

// Connections that must live as long as what they hold: X suspends the screen
// saver only while the suspending client stays connected, and a ScreenSaver
// inhibition belongs to the bus connection that took it.
struct LinuxPowerManager::Connections {
  DisplayPtr display;
  bool displayTried = false;
  BusPtr session;
  bool sessionTried = false;
};

LinuxPowerManager::LinuxPowerManager(std::string xDisplay)
    : xDisplay_(std::move(xDisplay)), connections_(std::make_unique<Connections>()) {}

LinuxPowerManager::~LinuxPowerManager() {
  while (!held_.empty()) release(held_.begin()->first);
}

int LinuxPowerManager::inhibitIdle(const std::string& reason) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return -1;
  BusPtr bus(raw);
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                             "idle", who, reason.c_str(), "block");
  sd_bus_error_free(&error);
  if (r < 0) return -1;
  int fd = -1;
  int held = -1;
  // The descriptor belongs to the message; keep a copy of our own.
  if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) held = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  sd_bus_message_unref(reply);
  return held;
}

PowerManager::Assertion LinuxPowerManager::create(Kind kind, const std::string& reason) {
  Held h{kind};
  if (kind == Kind::preventIdleSystemSleep) {
    h.inhibitFd = inhibitIdle(reason);
  } else {
    if (!connections_->displayTried) {
      connections_->displayTried = true;
      connections_->display.reset(XOpenDisplay(xDisplay_.empty() ? nullptr : xDisplay_.c_str()));
    }
    if (Display* d = connections_->display.get()) {
      int event = 0, error = 0, major = 0, minor = 0;
      if (XScreenSaverQueryExtension(d, &event, &error) &&
          XScreenSaverQueryVersion(d, &major, &minor) &&
          (major > 1 || (major == 1 && minor >= 1))) {
        XScreenSaverSuspend(d, True);
        XFlush(d);
        h.xSuspended = true;
      }
    }
    if (!connections_->sessionTried) {
      connections_->sessionTried = true;
      connections_->session = openSessionBus();
    }
    if (sd_bus* bus = connections_->session.get()) {
      sd_bus_message* reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      if (sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", who,
                             reason.c_str()) >= 0) {
        if (sd_bus_message_read(reply, "u", &h.screenSaverCookie) >= 0) {
          h.screenSaverInhibited = true;
        }
        sd_bus_message_unref(reply);
      }
      sd_bus_error_free(&error);
    }
  }
  Assertion id = next_++;
  if (next_ == 0) next_ = 1;
  held_[id] = h;
  return id;
}

void LinuxPowerManager::release(Assertion assertion) {
  auto it = held_.find(assertion);
  if (it == held_.end()) return;
  Held h = it->second;
  held_.erase(it);
  if (h.inhibitFd >= 0) ::close(h.inhibitFd);
  if (h.xSuspended && connections_->display) {
    XScreenSaverSuspend(connections_->display.get(), False);
    XFlush(connections_->display.get());
  }
  if (h.screenSaverInhibited && connections_->session) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call_method(connections_->session.get(), "org.freedesktop.ScreenSaver",
                       "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "UnInhibit",
                       &error, nullptr, "u", h.screenSaverCookie);
    sd_bus_error_free(&error);
  }
}

void LinuxPowerManager::declareUserActivity(const std::string&) {
  if (!connections_->displayTried) {
    connections_->displayTried = true;
    connections_->display.reset(XOpenDisplay(xDisplay_.empty() ? nullptr : xDisplay_.c_str()));
  }
  if (Display* d = connections_->display.get()) {
    XResetScreenSaver(d);
    XFlush(d);
  }
  if (!connections_->sessionTried) {
    connections_->sessionTried = true;
    connections_->session = openSessionBus();
  }
  if (sd_bus* bus = connections_->session.get()) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                       "org.freedesktop.ScreenSaver", "SimulateUserActivity", &error, nullptr, "");
    sd_bus_error_free(&error);
  }
}

}  // namespace zyno
