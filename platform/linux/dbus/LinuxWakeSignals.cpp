// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxWakeSignals.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cerrno>

#include "base/Error.h"
#include "platform/linux/dbus/SdBus.h"
#include "platform/linux/x11/XScreenSaver.h"

namespace zyno {

namespace {

using dbus::BusPtr;

constexpr const char* kLogind = "org.freedesktop.login1";
// The rule keeps other broadcasts away; one addressed to us directly passes
// it whatever its sender, so the handler checks the sender as well.
constexpr const char* kSleepRule =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

}  // namespace

struct LinuxWakeSignals::Sources {
  BusPtr system;
  std::unique_ptr<x11::XScreenSaver> screenSaver;
};

LinuxWakeSignals::LinuxWakeSignals(SerialQueue& mainQueue, std::string xDisplay)
    : mainQueue_(mainQueue), xDisplay_(std::move(xDisplay)) {}

LinuxWakeSignals::~LinuxWakeSignals() {
  ZYNO_DCHECK_NOT_OWNED(watcherThread_);
  if (watcher_.joinable()) {
    stop_->notify();
    watcher_.join();
  }
}

WakeSignals::Token LinuxWakeSignals::observe(std::function<void()> onWake) {
  auto token = observers_.add(std::move(onWake));
  startWatching();
  return token;
}

void LinuxWakeSignals::startWatching() {
  if (watching_) return;
  watching_ = true;
  try {
    stop_.emplace();
  } catch (const Error&) {
    return;  // out of descriptors: no wake-ups, as with no source at all
  }
  sources_ = std::make_unique<Sources>();

  if (BusPtr system = dbus::openBus(true)) {
    auto handler = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
      if (!dbus::sentBy(m, kLogind)) return 0;
      int sleeping = 0;
      // PrepareForSleep(true) comes before the sleep; (false) after it.
      if (sd_bus_message_read(m, "b", &sleeping) >= 0 && !sleeping) {
        static_cast<LinuxWakeSignals*>(userdata)->report();
      }
      return 0;
    };
    // The match is installed synchronously, so no resume after observe()
    // returns is missed.
    if (sd_bus_add_match(system.get(), nullptr, kSleepRule, handler, this) >= 0) {
      sources_->system = std::move(system);
    }
  }

  if (auto screenSaver = x11::XScreenSaver::open(xDisplay_)) {
    if (screenSaver->watchNotifications()) sources_->screenSaver = std::move(screenSaver);
  }

  if (!sources_->system && !sources_->screenSaver) return;
  watcher_ = std::thread([this] { watch(); });
}

void LinuxWakeSignals::report() {
  ZYNO_DCHECK_OWNED(watcherThread_);
  mainQueue_.post(observers_.weakNotifier());
}

void LinuxWakeSignals::watch() {
  watcherThread_.claim();
  sd_bus* bus = sources_->system.get();
  x11::XScreenSaver* screenSaver = sources_->screenSaver.get();
  while (true) {
    // A bus that went away stays quiet from now on rather than spinning.
    if (bus && dbus::processPending(bus) < 0) bus = nullptr;
    if (screenSaver) {
      for (int n = screenSaver->readTurnedOff(); n > 0; --n) report();
    }
    std::vector<pollfd> fds{{stop_->fd(), POLLIN, 0}};
    if (bus) {
      int events = sd_bus_get_events(bus);
      if (events >= 0) fds.push_back({sd_bus_get_fd(bus), static_cast<short>(events), 0});
    }
    size_t displayAt = fds.size();
    if (screenSaver) fds.push_back({screenSaver->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    // The X server went away: Xlib would end the process on the next read.
    if (screenSaver && (fds[displayAt].revents & (POLLERR | POLLHUP))) screenSaver = nullptr;
    if (!bus && !screenSaver) break;
  }
  watcherThread_.release();
}

}  // namespace zyno
