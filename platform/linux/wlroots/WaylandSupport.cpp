// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WaylandSupport.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace zyno::wayland {

// Holds what the Wayland clients here share: opening a connection, binding the compositor's
// globals, waiting for events and making memory to share. The registry's announcements reach
// Globals, which binds the interfaces it knows and keeps a state for each output. Output events
// collect in that state's pending half until a done event has describeOutput() publish them and
// move generation_. These callbacks run only while the connection is being dispatched, by the
// round trips in the constructor or later by waitAndDispatch(). The display must outlive Globals,
// whose destructor still sends requests on it.
Error error(WaylandError code, std::string description) {
  return Error(errorDomain, static_cast<int>(code), std::move(description));
}

// Takes the error code as an argument because cleanup between the failing call and the throw may
// overwrite errno.
Error posixError(int code, std::string description) {
  return Error("posix", code, std::move(description) + ": " + std::strerror(code));
}

void DisplayCloser::operator()(wl_display* display) const {
  if (display) wl_display_disconnect(display);
}

DisplayPtr connect(const std::string& name) {
  // A null name leaves the choice to libwayland, which reads the environment.
  DisplayPtr display(wl_display_connect(name.empty() ? nullptr : name.c_str()));
  if (!display) {
    const std::string shown = name.empty() ? "$WAYLAND_DISPLAY" : name;
    throw error(WaylandError::cannotConnect, "cannot connect to the Wayland display " + shown);
  }
  return display;
}

// Listeners hold the address of this state as their `data`, so it must not move while its proxies
// exist; that is why outputs_ holds pointers.
struct Globals::OutputState {
  Globals* owner = nullptr;
  wl_output* proxy = nullptr;
  zxdg_output_v1* xdg = nullptr;
  // Written event by event, so it may be half updated between two done events; readers get
  // `current` instead.
  Output pending;
  bool haveLogical = false;
  // False until the first complete description; outputs() and output() skip the state until then.
  bool described = false;
  Output current;
};

namespace {

template <class T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface* interface, uint32_t offered,
        uint32_t wanted) {
  // Binding above the offered version is a protocol error that ends the connection. Offered 2 and
  // wanted 4 binds 2; offered 5 and wanted 4 binds 4.
  return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

}  // namespace

// The listeners of one output and its xdg_output; `data` is its OutputState.
struct OutputListeners {
  using State = Globals::OutputState;
  static State& of(void* data) { return *static_cast<State*>(data); }

  static void geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                       const char*, const char*, int32_t) {
    State& s = of(data);
    // Once xdg_output has given a logical position, a later geometry event must not replace it.
    if (!s.haveLogical) {
      s.pending.x = x;
      s.pending.y = y;
    }
  }
  static void mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    // An output may list other modes it supports; only the current one gives its size.
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    of(data).pending.pixelWidth = width;
    of(data).pending.pixelHeight = height;
  }
  static void done(void* data, wl_output*) { of(data).owner->describeOutput(of(data)); }
  static void scale(void*, wl_output*, int32_t) {}
  static void name(void* data, wl_output*, const char* name) {
    // Fills a gap only, while xdgName() overwrites, so the xdg_output name wins whichever event
    // comes first.
    if (of(data).pending.name.empty()) of(data).pending.name = name;
  }
  static void description(void* data, wl_output*, const char* text) {
    if (of(data).pending.description.empty()) of(data).pending.description = text;
  }

  static void logicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    State& s = of(data);
    s.haveLogical = true;
    s.pending.x = x;
    s.pending.y = y;
  }
  static void logicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    of(data).pending.logicalWidth = width;
    of(data).pending.logicalHeight = height;
  }
  // Sent only before xdg_output version 3; from then on wl_output's counts.
  static void xdgDone(void* data, zxdg_output_v1*) { of(data).owner->describeOutput(of(data)); }
  static void xdgName(void* data, zxdg_output_v1*, const char* name) {
    of(data).pending.name = name;
  }
  static void xdgDescription(void* data, zxdg_output_v1*, const char* text) {
    of(data).pending.description = text;
  }

  // The entries are matched by position, so they must keep the order of the events in the
  // protocol.
  static constexpr wl_output_listener output = {geometry, mode, done, scale, name, description};
  static constexpr zxdg_output_v1_listener xdgOutput = {logicalPosition, logicalSize, xdgDone,
                                                        xdgName, xdgDescription};
};

Globals::Globals(wl_display* display) : display_(display) {
  static constexpr wl_registry_listener listener = {onGlobal, onGlobalRemove};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &listener, this);
  // The first round trip announces the globals; the second brings every
  // output's description (xdg_outputs are made once the manager is bound).
  wl_display_roundtrip(display_);
  for (auto& state : outputs_) {
    // Outputs announced after the manager already got their xdg_output in addOutput(); a second
    // one would leak the first.
    if (xdgOutputManager_ && !state->xdg) {
      state->xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager_, state->proxy);
      zxdg_output_v1_add_listener(state->xdg, &OutputListeners::xdgOutput, state.get());
    }
  }
  wl_display_roundtrip(display_);
  // An output that first appears during the second round trip is bound there, and its events
  // arrive in this one.
  wl_display_roundtrip(display_);
}

Globals::~Globals() {
  // The objects made from a manager go before the manager, and the registry goes last.
  for (auto& state : outputs_) {
    if (state->xdg) zxdg_output_v1_destroy(state->xdg);
    wl_output_destroy(state->proxy);
  }
  if (xdgOutputManager_) zxdg_output_manager_v1_destroy(xdgOutputManager_);
  if (virtualKeyboard_) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboard_);
  if (dataControl_) zwlr_data_control_manager_v1_destroy(dataControl_);
  if (virtualPointer_) zwlr_virtual_pointer_manager_v1_destroy(virtualPointer_);
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (seat_) wl_seat_destroy(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  // Destroy requests are only queued until a flush; this sends them while the display is still
  // open.
  wl_display_flush(display_);
}

void Globals::onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
  auto& self = *static_cast<Globals*>(data);
  const std::string_view kind(interface);
  // The first global of a kind is kept and later ones are ignored, so with two seats the first
  // announced is used. Outputs are the exception: each gets its own state.
  if (kind == wl_shm_interface.name && !self.shm_) {
    self.shm_ = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
  } else if (kind == wl_seat_interface.name && !self.seat_) {
    self.seat_ = bind<wl_seat>(registry, name, &wl_seat_interface, version, 1);
  } else if (kind == zwlr_screencopy_manager_v1_interface.name && !self.screencopy_) {
    // The same minimum that bind() takes, kept because it tells which requests and events the
    // bound manager has.
    self.screencopyVersion_ = std::min(version, 3u);
    self.screencopy_ = bind<zwlr_screencopy_manager_v1>(
        registry, name, &zwlr_screencopy_manager_v1_interface, version, 3);
  } else if (kind == zwlr_virtual_pointer_manager_v1_interface.name && !self.virtualPointer_) {
    self.virtualPointer_ = bind<zwlr_virtual_pointer_manager_v1>(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 1);
  } else if (kind == zwp_virtual_keyboard_manager_v1_interface.name && !self.virtualKeyboard_) {
    self.virtualKeyboard_ = bind<zwp_virtual_keyboard_manager_v1>(
        registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
  } else if (kind == zwlr_data_control_manager_v1_interface.name && !self.dataControl_) {
    self.dataControl_ = bind<zwlr_data_control_manager_v1>(
        registry, name, &zwlr_data_control_manager_v1_interface, version, 1);
  } else if (kind == zxdg_output_manager_v1_interface.name && !self.xdgOutputManager_) {
    self.xdgOutputManager_ =
        bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3);
  } else if (kind == wl_output_interface.name) {
    self.addOutput(name, version);
  }
}

void Globals::addOutput(uint32_t name, uint32_t version) {
  auto state = std::make_unique<OutputState>();
  state->owner = this;
  // Set before any event arrives, so onGlobalRemove() and outputProxy() can find an output that is
  // not described yet.
  state->pending.globalName = name;
  state->proxy = bind<wl_output>(registry_, name, &wl_output_interface, version, 4);
  wl_output_add_listener(state->proxy, &OutputListeners::output, state.get());
  // Outputs added later get their xdg_output at once; at start the manager
  // may be announced after them, and the constructor catches up.
  if (xdgOutputManager_) {
    state->xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputManager_, state->proxy);
    zxdg_output_v1_add_listener(state->xdg, &OutputListeners::xdgOutput, state.get());
  }
  outputs_.push_back(std::move(state));
}

// Publishes the pending values as one consistent description. Both wl_output's and xdg_output's
// done events lead here, so it may run twice for one change.
void Globals::describeOutput(OutputState& state) {
  Output next = state.pending;
  // Without a current mode there is no size to report; the output stays as it was until a later
  // done event.
  if (next.pixelWidth <= 0 || next.pixelHeight <= 0) return;
  // Without a usable logical size the pixel size stands in: a 1920x1080 mode with no xdg_output is
  // reported as 1920x1080 logical.
  if (!state.haveLogical || next.logicalWidth <= 0 || next.logicalHeight <= 0) {
    next.logicalWidth = next.pixelWidth;
    next.logicalHeight = next.pixelHeight;
  }
  // A repeated done with the same values must not move generation_, or an unchanged output would
  // look changed.
  if (state.described && next == state.current) return;
  state.current = next;
  state.described = true;
  ++generation_;
}

void Globals::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto& self = *static_cast<Globals*>(data);
  auto it = std::find_if(self.outputs_.begin(), self.outputs_.end(),
                         [&](const auto& s) { return s->pending.globalName == name; });
  // The registry reports the removal of every kind of global; a name that is no output's ends
  // here.
  if (it == self.outputs_.end()) return;
  if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
  wl_output_destroy((*it)->proxy);
  // The proxies are destroyed first, since their listeners point into the state freed here.
  self.outputs_.erase(it);
  ++self.generation_;
}

std::vector<Output> Globals::outputs() const {
  std::vector<Output> result;
  for (const auto& state : outputs_) {
    if (state->described) result.push_back(state->current);
  }
  return result;
}

std::optional<Output> Globals::output(uint32_t globalName) const {
  for (const auto& state : outputs_) {
    if (state->described && state->current.globalName == globalName) return state->current;
  }
  return std::nullopt;
}

// Also finds outputs that are not described yet. The proxy stays owned by Globals and is gone once
// a dispatch handles the output's removal, so it should not be kept across one.
wl_output* Globals::outputProxy(uint32_t globalName) const {
  for (const auto& state : outputs_) {
    if (state->pending.globalName == globalName) return state->proxy;
  }
  return nullptr;
}

bool dispatchPending(wl_display* display) {
  // A zero timeout polls without blocking, so this also reads what waits in the socket, not just
  // events already queued. Having nothing to read counts as success.
  return waitAndDispatch(display, -1, std::chrono::steady_clock::duration::zero()) != Wait::lost;
}

// After a successful wl_display_prepare_read() each way out must either read the events or cancel
// the read, or other threads reading this display would block. An empty timeout waits without
// limit; a negative one makes ppoll fail, which is reported as lost.
Wait waitAndDispatch(wl_display* display, int wakeFd,
                     std::optional<std::chrono::steady_clock::duration> timeout) {
  // Events already read off the socket are dispatched before waiting.
  while (wl_display_prepare_read(display) != 0) {
    if (wl_display_dispatch_pending(display) < 0) return Wait::lost;
  }
  // Our requests must go out before sleeping, or the compositor may have nothing to answer. EAGAIN
  // means the socket is full for now; the rest stays queued for a later flush.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return Wait::lost;
  }
  timespec limit{};
  if (timeout) {
    // Rounded up, so a remaining wait of a few nanoseconds does not become zero and make a
    // caller's loop spin. 1,500,000 us becomes 1 s and 500,000,000 ns.
    const auto us = std::chrono::ceil<std::chrono::microseconds>(*timeout).count();
    limit.tv_sec = static_cast<time_t>(us / 1'000'000);
    limit.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
  }
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  // Without a wakeFd only the display is polled, and fds[1].revents keeps its initial 0.
  const int count = ::ppoll(fds, wakeFd >= 0 ? 2 : 1, timeout ? &limit : nullptr, nullptr);
  // Errors and hang-ups on the display go on to the read below, which reports the broken
  // connection.
  if (count <= 0 || !(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
    wl_display_cancel_read(display);
    // A signal ends the wait early and is reported as a timeout, so callers with a deadline must
    // check the clock themselves.
    if (count < 0 && errno != EINTR) return Wait::lost;
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return Wait::wake;
    return Wait::timeout;
  }
  if (wl_display_read_events(display) < 0) return Wait::lost;
  if (wl_display_dispatch_pending(display) < 0) return Wait::lost;
  // Wake takes precedence over events, though the events have been dispatched too. The wakeFd is
  // not read here; until the caller drains it, each wait returns at once.
  if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return Wait::wake;
  return Wait::events;
}

// If this throws, the destructor does not run, so each failure closes the descriptor itself. A
// size of 0 ends in the mmap error.
SharedMemory::SharedMemory(size_t size) : size_(size) {
  fd_ = ::memfd_create("zyno-wayland", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) throw posixError(errno, "memfd_create failed");
  // A new memfd is empty; it needs its full length before the mapping can be touched.
  if (::ftruncate(fd_, static_cast<off_t>(size)) < 0) {
    // Saved first, as close() may change errno.
    const int code = errno;
    ::close(fd_);
    throw posixError(code, "ftruncate failed");
  }
  // MAP_SHARED makes writes on either side visible to the other process that maps this descriptor.
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) {
    const int code = errno;
    ::close(fd_);
    throw posixError(code, "mmap failed");
  }
  data_ = static_cast<uint8_t*>(mapped);
}

SharedMemory::~SharedMemory() {
  if (data_) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
}

uint32_t timestampMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Cut to 32 bits, so it wraps to 0 about every 49.7 days; only differences between two stamps
  // mean anything. 12 s and 345,678,901 ns give 12345.
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

}  // namespace zyno::wayland
