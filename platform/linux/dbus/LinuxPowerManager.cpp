// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxPowerManager.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/Log.h"
#include "platform/linux/dbus/SdBus.h"
#include "platform/linux/x11/XScreenSaver.h"

namespace zyno {

namespace {

using dbus::BusError;
using dbus::BusPtr;
using dbus::MessagePtr;

// Turns power requests into calls on logind, the X screen saver and the desktop's ScreenSaver
// service, and undoes them later. Creating an assertion records in a Held entry what was actually
// obtained, and the id given back is the key under which release finds that entry and reverses
// just those parts. The X and bus connections are opened on first use and shared by later calls,
// except that each logind inhibitor is requested over a bus connection of its own. Battery state
// is a separate query that touches no assertion.
constexpr const char* who = "Zyno Vivador";
constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* login1Path = "/org/freedesktop/login1";
constexpr const char* login1Manager = "org.freedesktop.login1.Manager";

// $XDG_CURRENT_DESKTOP is a colon-separated list, most specific first.
PowerManager::LidHandler lidHandlerOfSession() {
  // Entries are compared whole and case-sensitively. With "ubuntu:KDE" the first pass finds the
  // colon at 6, rejects "ubuntu" and drops 7 characters, and the second matches "KDE". An unset or
  // empty variable skips the loop and gives the system handler.
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  std::string_view rest = desktops ? desktops : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    if (rest.substr(0, colon) == "KDE") return PowerManager::LidHandler::plasma;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return PowerManager::LidHandler::system;
}

}  // namespace

// Plain data with no destructor, so it can be copied into and out of the map; the descriptor is
// closed only in release(). The defaults mean "not obtained", and release() skips those parts.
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
  // Set before the attempt, so a display that failed to open is not tried again and later calls
  // get null at once.
  bool displayTried = false;
  BusPtr session;
  bool sessionTried = false;
  // Kept for the battery, which is asked about every second while the lid
  // matters; reopened after it breaks.
  BusPtr system;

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
  sd_bus* systemBus() {
    // A negative result means an error and zero means not open; either way the connection is
    // dropped and the next line opens a new one.
    if (system && sd_bus_is_open(system.get()) <= 0) system.reset();
    if (!system) system = dbus::openBus(true);
    return system.get();
  }
};

LinuxPowerManager::LinuxPowerManager(std::string xDisplay)
    : xDisplay_(std::move(xDisplay)),
      lidHandler_(lidHandlerOfSession()),
      connections_(std::make_unique<Connections>()) {}

LinuxPowerManager::~LinuxPowerManager() {
  while (!held_.empty()) release(held_.begin()->first);
}

int LinuxPowerManager::inhibit(const char* what, const std::string& reason, std::string* refusal) {
  // A connection of its own: the descriptor outlives it, and a refusal leaves
  // nothing behind.
  BusPtr bus = dbus::openBus(true);
  if (!bus) {
    *refusal = "no system bus";
    return -1;
  }
  BusError error;
  MessagePtr reply;
  int r = dbus::callMethod(bus.get(), login1, login1Path, login1Manager, "Inhibit", error, &reply,
                           "ssss", what, who, reason.c_str(), "block");
  // The reply is read only after a successful call.
  int fd = r < 0 ? -1 : dbus::readFd(reply.get());
  if (fd < 0) *refusal = error.message(r);
  return fd;
}

PowerManager::Assertion LinuxPowerManager::create(Kind kind, const std::string& reason) {
  Held h{kind};
  std::string refusal;
  // A refused idle inhibitor still yields a nonzero id, with inhibitFd left at -1; only the lid
  // kind reports refusal to the caller.
  if (kind == Kind::preventIdleSystemSleep) {
    h.inhibitFd = inhibit("idle", reason, &refusal);
  } else if (kind == Kind::preventLidSleep) {
    h.inhibitFd = inhibit("handle-lid-switch", reason, &refusal);
    if (h.inhibitFd < 0) {
      log("Zyno: the lid inhibitor was refused: " + refusal);
      return 0;
    }
  } else {
    // The X server and the desktop service are tried independently, and either may be missing.
    if (x11::XScreenSaver* x = connections_->display(xDisplay_)) h.xSuspended = x->suspend(true);
    if (sd_bus* bus = connections_->sessionBus()) {
      BusError error;
      MessagePtr reply;
      if (dbus::callMethod(bus, screenSaver, screenSaverPath, screenSaver, "Inhibit", error, &reply,
                           "ss", who, reason.c_str()) >= 0 &&
          sd_bus_message_read(reply.get(), "u", &h.screenSaverCookie) >= 0) {
        // Set only once the cookie has been read, so release() never sends one that was not
        // received.
        h.screenSaverInhibited = true;
      }
    }
  }
  Assertion id = next_++;
  // 0 is what a refused lid request returns, so the counter skips it if it wraps.
  if (next_ == 0) next_ = 1;
  held_[id] = h;
  return id;
}

void LinuxPowerManager::release(Assertion assertion) {
  auto it = held_.find(assertion);
  // An unknown id, one already released, or the 0 of a refusal does nothing.
  if (it == held_.end()) return;
  // Copied because erasing the entry invalidates the iterator.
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

bool LinuxPowerManager::onBattery() {
  sd_bus* bus = connections_->systemBus();
  if (!bus) return false;
  BusError error;
  // sd-bus stores a boolean property as an int, so a bool would be too small here.
  int external = 1;
  if (sd_bus_get_property_trivial(bus, login1, login1Path, login1Manager, "OnExternalPower",
                                  error.get(), 'b', &external) < 0) {
    // When logind cannot be asked, the answer is the same as on external power.
    return false;
  }
  return external == 0;
}

PowerManager::LidHandler LinuxPowerManager::lidHandler() const { return lidHandler_; }

}  // namespace zyno
