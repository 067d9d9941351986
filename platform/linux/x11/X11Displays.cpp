// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11Displays.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/Error.h"
#include "base/QueuedObserverList.h"
#include "platform/linux/EventFd.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

// Reads RandR and root-window events on its own connection and thread, and
// tells the watchers once per burst of events.
class EventThread {
 public:
  EventThread(const std::string& displayName, QueuedObserverList<>& watchers)
      : display_(x11::openDisplay(displayName)), watchers_(watchers) {
    Display* d = display_.get();
    Window root = DefaultRootWindow(d);
    int errorBase = 0;
    if (XRRQueryExtension(d, &randrEventBase_, &errorBase)) {
      XRRSelectInput(d, root,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      randrEventBase_ = -1;
    }
    // `xrandr --setmonitor` and `--delmonitor` raise only ConfigureNotify.
    XSelectInput(d, root, StructureNotifyMask);
    XFlush(d);
    thread_ = std::thread([this] { run(); });
  }

  ~EventThread() {
    wake_.notify();
    thread_.join();
  }

 private:
  void run() {
    Display* d = display_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    for (;;) {
      bool changed = false;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
          XRRUpdateConfiguration(&event);
          changed = true;
        } else if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRNotify) {
          changed = true;
        } else if (event.type == ConfigureNotify &&
                   event.xconfigure.window == DefaultRootWindow(d)) {
          changed = true;
        }
      }
      if (changed) watchers_.notify();
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) return;  // server went away
    }
  }

  x11::DisplayPtr display_;
  QueuedObserverList<>& watchers_;
  int randrEventBase_ = -1;
  EventFd wake_;
  std::thread thread_;
};

class X11DisplaysImpl final : public Displays {
 public:
  explicit X11DisplaysImpl(const std::string& displayName)
      : query_(x11::openDisplay(displayName)), events_(displayName, watchers_) {}

  std::vector<DisplayID> activeDisplayIDs() override {
    std::lock_guard lock(mutex_);
    std::vector<DisplayID> ids;
    for (auto& m : x11::monitors(query_.get())) ids.push_back(static_cast<DisplayID>(m.name));
    return ids;
  }

  std::optional<Rect> bounds(DisplayID id) override {
    std::lock_guard lock(mutex_);
    auto m = x11::monitor(query_.get(), id);
    if (!m) return std::nullopt;
    return Rect{{double(m->x), double(m->y)}, {double(m->width), double(m->height)}};
  }

  DisplayID mainDisplayID() override {
    std::lock_guard lock(mutex_);
    auto all = x11::monitors(query_.get());
    if (all.empty()) return 0;
    auto primary = std::find_if(all.begin(), all.end(), [](auto& m) { return m.primary; });
    // With no primary, the server lists monitors made with no output (a
    // virtual display) first; a screen someone looks at has an output.
    if (primary == all.end()) {
      primary = std::find_if(all.begin(), all.end(), [](auto& m) { return !m.outputs.empty(); });
    }
    return static_cast<DisplayID>(primary != all.end() ? primary->name : all.front().name);
  }

  // The size of the CRTC that shows the monitor when it shows exactly the
  // monitor; otherwise (a monitor made with --setmonitor over part of an
  // output, or one with no output) the monitor's own size, as X11 does not
  // scale root pixels.
  std::optional<Size> modePixelSize(DisplayID id) override {
    std::lock_guard lock(mutex_);
    Display* d = query_.get();
    auto m = x11::monitor(d, id);
    if (!m) return std::nullopt;
    Size size{double(m->width), double(m->height)};
    x11::ErrorTrap trap(d);
    XRRScreenResources* raw = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)> res(
        raw, XRRFreeScreenResources);
    if (!res) return size;
    for (RROutput output : m->outputs) {
      std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)> info(
          XRRGetOutputInfo(d, res.get(), output), XRRFreeOutputInfo);
      if (!info || info->crtc == None) continue;
      std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)> crtc(
          XRRGetCrtcInfo(d, res.get(), info->crtc), XRRFreeCrtcInfo);
      if (crtc && crtc->x == m->x && crtc->y == m->y && int(crtc->width) == m->width &&
          int(crtc->height) == m->height) {
        return Size{double(crtc->width), double(crtc->height)};
      }
    }
    trap.sync();
    return size;
  }

  std::optional<std::string> name(DisplayID id) override {
    std::lock_guard lock(mutex_);
    Display* d = query_.get();
    auto m = x11::monitor(d, id);
    if (!m) return std::nullopt;
    for (RROutput output : m->outputs) {
      if (auto edid = x11::edidMonitorName(d, output)) return edid;
    }
    std::string atom = x11::atomName(d, m->name);
    if (atom.empty()) return std::nullopt;
    return atom;
  }

  ObserverToken observeChanges(SerialQueue& queue, std::function<void()> onChange) override {
    return watchers_.add(queue, std::move(onChange));
  }

 private:
  std::mutex mutex_;
  x11::DisplayPtr query_;
  QueuedObserverList<> watchers_;  // outlives the thread that notifies it
  EventThread events_;
};

}  // namespace

std::shared_ptr<Displays> X11Displays::create(const std::string& displayName) {
  return std::make_shared<X11DisplaysImpl>(displayName);
}

}  // namespace zyno
