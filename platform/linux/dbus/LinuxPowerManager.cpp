// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxPowerManager.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include "platform/linux/dbus/SdBus.h"
#include "platform/linux/x11/XScreenSaver.h"

namespace zyno {

namespace {

using dbus::BusError;
using dbus::BusPtr;
using dbus::MessagePtr;

constexpr const char* who = "Zyno Vivador";
constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";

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
  std::unique_ptr<x11::XScreenSaver> xScreenSaver;
  bool displayTried = false;
  BusPtr session;
  bool sessionTried = false;

  x11::XScreenSaver* display(const std::string& name) {
    if (!displayTried) {
      displayTried = true;
      xScreenSaver = x11::XScreenSaver::open(name);
    }
    return xScreenSaver.get();
  }
  sd_bus* sessionBus() {
    if (!sessionTried) {
      sessionTried = true;
      session = dbus::openBus(false);
    }
    return session.get();
  }
};

LinuxPowerManager::LinuxPowerManager(std::string xDisplay)
    : xDisplay_(std::move(xDisplay)), connections_(std::make_unique<Connections>()) {}

LinuxPowerManager::~LinuxPowerManager() {
  while (!held_.empty()) release(held_.begin()->first);
}

int LinuxPowerManager::inhibitIdle(const std::string& reason) {
  BusPtr bus = dbus::openBus(true);
  if (!bus) return -1;
  BusError error;
  MessagePtr reply;
  if (dbus::callMethod(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager", "Inhibit", error, &reply, "ssss", "idle",
                       who, reason.c_str(), "block") < 0) {
    return -1;
  }
  return dbus::readFd(reply.get());
}

PowerManager::Assertion LinuxPowerManager::create(Kind kind, const std::string& reason) {
  Held h{kind};
  if (kind == Kind::preventIdleSystemSleep) {
    h.inhibitFd = inhibitIdle(reason);
  } else {
    if (x11::XScreenSaver* x = connections_->display(xDisplay_)) h.xSuspended = x->suspend(true);
    if (sd_bus* bus = connections_->sessionBus()) {
      BusError error;
      MessagePtr reply;
      if (dbus::callMethod(bus, screenSaver, screenSaverPath, screenSaver, "Inhibit", error, &reply,
                           "ss", who, reason.c_str()) >= 0 &&
          sd_bus_message_read(reply.get(), "u", &h.screenSaverCookie) >= 0) {
        h.screenSaverInhibited = true;
      }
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
  if (h.xSuspended && connections_->xScreenSaver) connections_->xScreenSaver->suspend(false);
  if (h.screenSaverInhibited && connections_->session) {
    BusError error;
    dbus::callMethod(connections_->session.get(), screenSaver, screenSaverPath, screenSaver,
                     "UnInhibit", error, nullptr, "u", h.screenSaverCookie);
  }
}

void LinuxPowerManager::declareUserActivity(const std::string&) {
  if (x11::XScreenSaver* x = connections_->display(xDisplay_)) x->reset();
  if (sd_bus* bus = connections_->sessionBus()) {
    BusError error;
    dbus::callMethod(bus, screenSaver, screenSaverPath, screenSaver, "SimulateUserActivity", error,
                     nullptr, "");
  }
}

}  // namespace zyno
