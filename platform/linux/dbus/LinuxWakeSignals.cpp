// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxWakeSignals.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/dbus/SdBus.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

using dbus::BusPtr;
using x11::DisplayPtr;

constexpr const char* kLogind = "org.freedesktop.login1";
// The rule keeps other broadcasts away; one addressed to us directly passes
// it whatever its sender, so the handler checks the sender as well.
constexpr const char* kSleepRule =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";

}  // namespace

struct LinuxWakeSignals::Sources {
  BusPtr system;
  DisplayPtr display;
  int screenSaverEventBase = -1;
};

LinuxWakeSignals::LinuxWakeSignals(SerialQueue& mainQueue, std::string xDisplay)
    : mainQueue_(mainQueue), xDisplay_(std::move(xDisplay)) {}

LinuxWakeSignals::~LinuxWakeSignals() {
  if (watcher_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    watcher_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

WakeSignals::Token LinuxWakeSignals::observe(std::function<void()> onWake) {
  auto token = observers_.add(std::move(onWake));
  startWatching();
  return token;
}

void LinuxWakeSignals::startWatching() {
  if (watching_) return;
  watching_ = true;
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) return;
  sources_ = std::make_unique<Sources>();

  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) >= 0) {
    BusPtr system(bus);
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

  if (Display* d = XOpenDisplay(xDisplay_.empty() ? nullptr : xDisplay_.c_str())) {
    DisplayPtr display(d);
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(d, &eventBase, &errorBase)) {
      XScreenSaverSelectInput(d, DefaultRootWindow(d), ScreenSaverNotifyMask);
      XSync(d, False);
      sources_->screenSaverEventBase = eventBase;
      sources_->display = std::move(display);
    }
  }

  if (!sources_->system && !sources_->display) return;
  watcher_ = std::thread([this] { watch(); });
}

void LinuxWakeSignals::report() { mainQueue_.post(observers_.weakNotifier()); }

void LinuxWakeSignals::watch() {
  sd_bus* bus = sources_->system.get();
  Display* display = sources_->display.get();
  while (true) {
    if (bus) {
      int r;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      // A bus that went away stays quiet from now on rather than spinning.
      if (r < 0) bus = nullptr;
    }
    if (display) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == sources_->screenSaverEventBase + ScreenSaverNotify &&
            reinterpret_cast<XScreenSaverNotifyEvent*>(&event)->state == ScreenSaverOff) {
          report();
        }
      }
    }
    std::vector<pollfd> fds{{stopFd_, POLLIN, 0}};
    if (bus) {
      int events = sd_bus_get_events(bus);
      if (events >= 0) fds.push_back({sd_bus_get_fd(bus), static_cast<short>(events), 0});
    }
    size_t displayAt = fds.size();
    if (display) fds.push_back({ConnectionNumber(display), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    // The X server went away: XPending would end the process on the next read.
    if (display && (fds[displayAt].revents & (POLLERR | POLLHUP))) display = nullptr;
    if (!bus && !display) break;
  }
}

}  // namespace zyno
