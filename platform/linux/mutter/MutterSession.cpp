// SPDX-License-Identifier: GPL-3.0-or-later
// The direct session's calls, on a thread of its own (PortalThread) with its
// own bus connection. mutter answers each call at once (there is no dialog),
// so they are made one after another with a short timeout; only the
// streams' PipeWireStreamAdded arrive later, as signals.
#include "platform/linux/mutter/MutterSession.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>

#include "base/Error.h"
#include "base/Log.h"
#include "base/QueuedObserverList.h"
#include "base/ThreadCheck.h"
#include "platform/linux/dbus/SdBus.h"
#include "platform/linux/portal/PortalThread.h"

namespace zyno {

namespace {

using dbus::BusError;
using dbus::MessagePtr;
using dbus::SlotPtr;

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStream = "org.gnome.Mutter.ScreenCast.Stream";

// mutter's cursor modes (not the portal's bits).
constexpr uint32_t kCursorMetadata = 2;
constexpr uint64_t kCallTimeoutUsec = 5'000'000;

// An "i" property; nullopt with `why` when it cannot be read.
std::optional<int> intProperty(sd_bus* bus, const char* service, const char* path,
                               const char* interface, const char* name, uint64_t timeoutUsec,
                               std::string* why) {
  MessagePtr m = dbus::newMethodCall(bus, service, path, "org.freedesktop.DBus.Properties", "Get");
  if (!m) return std::nullopt;
  sd_bus_message_append(m.get(), "ss", interface, name);
  sd_bus_message* raw = nullptr;
  BusError error;
  const int r = sd_bus_call(bus, m.get(), timeoutUsec, error.get(), &raw);
  const MessagePtr reply(raw);
  if (r < 0) {
    *why = std::string(interface) + ": " + error.message(r);
    return std::nullopt;
  }
  int32_t value = 0;
  if (sd_bus_message_read(reply.get(), "v", "i", &value) < 0) {
    *why = std::string(interface) + " has a Version of another type";
    return std::nullopt;
  }
  return value;
}

// A connection to the PipeWire socket `remote`, as the portal's
// OpenPipeWireRemote hands one out; -1 when it cannot be made.
int connectPipeWire(const std::string& remote) {
  std::string path = remote;
  if (path.empty()) {
    const char* env = std::getenv("PIPEWIRE_REMOTE");
    path = env && *env ? env : "pipewire-0";
  }
  if (path.front() != '/') {
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return -1;
    path = std::string(dir) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One recorded stream: its object, its node once announced, where it sits.
struct Recorded {
  std::string path;
  SlotPtr added;
  PortalStream stream;
  bool announced = false;
};

class MutterSessionImpl final : public MutterSession {
 public:
  MutterSessionImpl(dbus::BusPtr bus, std::string pipewireRemote)
      : bus_(std::move(bus)),
        pipewireRemote_(std::move(pipewireRemote)),
        thread_(bus_.get(), [this] { busBroken(); }) {}

  ~MutterSessionImpl() override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    thread_.stop([this] { closeSession(); });
  }

  void start() override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    thread_.post([this] { open(); });
  }

  void stop() override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    thread_.post([this] {
      if (remoteDesktop_.empty()) return;
      closeSession();
      log("Zyno: the direct screen-sharing session with GNOME is closed");
      setPhase(PortalPhase::idle, PortalRefusal::none);
    });
  }

  void restart(bool wantsVirtual) override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    wantsVirtual_.store(wantsVirtual);
    thread_.post([this] {
      if (current().phase == PortalPhase::granted) reopen();
    });
  }

  // mutter keeps no grant: there is nothing to forget.
  void forgetGrant() override {}

  PortalState state() const override { return current(); }
  uint32_t availableSourceTypes() const override {
    return portalMonitorSource | portalVirtualSource;
  }
  bool sourceTypesKnown() const override { return true; }
  bool wantsVirtual() const override { return wantsVirtual_.load(); }

  ObserverToken observe(SerialQueue& queue,
                        std::function<void(const PortalState&)> onChange) override {
    std::lock_guard lock(mutex_);
    return observers_.addAndTell(queue, std::move(onChange), state_);
  }

  int openPipeWireRemote() override {
    if (!current().grantedScreen()) return -1;
    return connectPipeWire(pipewireRemote_);
  }

  void notifyPointerMotionAbsolute(uint32_t nodeId, double x, double y) override {
    post([this, nodeId, x, y] {
      const std::string* stream = streamOf(nodeId);
      if (stream) send("NotifyPointerMotionAbsolute", "sdd", stream->c_str(), x, y);
    });
  }
  void notifyPointerButton(int32_t evdevButton, bool pressed) override {
    post([=, this] { send("NotifyPointerButton", "ib", evdevButton, int(pressed)); });
  }
  void notifyPointerAxis(double dx, double dy, bool finish) override {
    post([=, this] { send("NotifyPointerAxis", "ddu", dx, dy, finish ? 1u : 0u); });
  }
  void notifyPointerAxisDiscrete(uint32_t axis, int32_t steps) override {
    post([=, this] { send("NotifyPointerAxisDiscrete", "ui", axis, steps); });
  }
  void notifyKeyboardKeycode(int32_t evdevCode, bool pressed) override {
    post([=, this] {
      send("NotifyKeyboardKeycode", "ub", static_cast<uint32_t>(evdevCode), int(pressed));
    });
  }
  void notifyKeyboardKeysym(int32_t keysym, bool pressed) override {
    post([=, this] {
      send("NotifyKeyboardKeysym", "ub", static_cast<uint32_t>(keysym), int(pressed));
    });
  }

 private:
  // --- any thread ---

  PortalState current() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  void post(std::function<void()> fn) {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    thread_.post(std::move(fn));
  }

  // --- the session's thread ---

  void setState(PortalState next) {
    std::lock_guard lock(mutex_);
    if (next == state_) return;
    state_ = std::move(next);
    observers_.notify(state_);
  }

  void setPhase(PortalPhase phase, PortalRefusal refusal) {
    setState(current().movedTo(phase, refusal));
  }

  void busBroken() {
    log("Zyno: the connection to the session bus broke; direct screen sharing ends");
    remoteDesktop_.clear();
    if (current().phase == PortalPhase::granted || current().phase == PortalPhase::asking) {
      setPhase(PortalPhase::closed, PortalRefusal::none);
    }
  }

  // Calls a method that answers an object path; empty with `why` on failure.
  template <typename... Args>
  std::string callForPath(const char* service, const std::string& path, const char* interface,
                          const char* method, std::string* why, const char* types, Args... args) {
    MessagePtr m = dbus::newMethodCall(bus_.get(), service, path.c_str(), interface, method);
    if (!m || sd_bus_message_append(m.get(), types, args...) < 0) {
      *why = std::string(method) + ": the call could not be made";
      return {};
    }
    sd_bus_message* raw = nullptr;
    BusError error;
    const int r = sd_bus_call(bus_.get(), m.get(), kCallTimeoutUsec, error.get(), &raw);
    const MessagePtr reply(raw);
    const char* result = nullptr;
    if (r < 0 || sd_bus_message_read(reply.get(), "o", &result) < 0 || !result) {
      *why = std::string(method) + ": " + error.message(r);
      return {};
    }
    return result;
  }

  // A call without an answer to read; false with `why` on failure.
  bool callPlain(const std::string& path, const char* service, const char* interface,
                 const char* method, std::string* why) {
    BusError error;
    const int r =
        dbus::callMethod(bus_.get(), service, path.c_str(), interface, method, error, nullptr, "");
    if (r < 0) *why = std::string(method) + ": " + error.message(r);
    return r >= 0;
  }

  void open() {
    ZYNO_DCHECK_OWNED(thread_.owned());
    const auto phase = current().phase;
    if (phase == PortalPhase::asking || phase == PortalPhase::granted) return;
    if (!thread_.busAlive()) return;
    setPhase(PortalPhase::asking, PortalRefusal::none);
    std::string why;
    if (!openSession(&why)) {
      closeSession();
      log("Zyno: GNOME refused a direct screen-sharing session (" + why + ")");
      setPhase(PortalPhase::refused, PortalRefusal::other);
    }
  }

  bool openSession(std::string* why) {
    remoteDesktop_ =
        callForPath(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession", why, "");
    if (remoteDesktop_.empty()) return false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_.get(), &slot, kRemoteDesktop, remoteDesktop_.c_str(),
                            kRemoteDesktopSession, "Closed", &MutterSessionImpl::onClosed,
                            this) < 0) {
      *why = "cannot watch the session's end";
      return false;
    }
    closedMatch_.reset(slot);
    char* id = nullptr;
    BusError error;
    const int r = sd_bus_get_property_string(bus_.get(), kRemoteDesktop, remoteDesktop_.c_str(),
                                             kRemoteDesktopSession, "SessionId", error.get(), &id);
    const std::string sessionId = id ? id : "";
    std::free(id);
    if (r < 0 || sessionId.empty()) {
      *why = "SessionId: " + error.message(r);
      return false;
    }
    screenCast_ = callForPath(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession", why,
                              "a{sv}", 1, "remote-desktop-session-id", "s", sessionId.c_str());
    if (screenCast_.empty()) return false;
    // The empty connector is mutter's primary monitor.
    std::string path = callForPath(kScreenCast, screenCast_, kScreenCastSession, "RecordMonitor",
                                   why, "sa{sv}", "", 1, "cursor-mode", "u", kCursorMetadata);
    if (path.empty() || !watchStream(monitor_, path, portalMonitorSource, why)) return false;
    if (wantsVirtual_.load() && !recordVirtual(why)) return false;
    if (!callPlain(remoteDesktop_, kRemoteDesktop, kRemoteDesktopSession, "Start", why)) {
      return false;
    }
    // Granted once the streams asked for have their nodes (announced()).
    return true;
  }

  bool watchStream(Recorded& recorded, const std::string& path, uint32_t sourceType,
                   std::string* why) {
    recorded = Recorded{};
    recorded.path = path;
    // No id: the display's id then follows the monitor's place and size,
    // the same in every session (a stream's object is new in each).
    recorded.stream.sourceType = sourceType;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_.get(), &slot, kScreenCast, path.c_str(), kStream,
                            "PipeWireStreamAdded", &MutterSessionImpl::onStreamAdded, this) < 0) {
      *why = "cannot watch the stream";
      return false;
    }
    recorded.added.reset(slot);
    return true;
  }

  bool recordVirtual(std::string* why) {
    const std::string path =
        callForPath(kScreenCast, screenCast_, kScreenCastSession, "RecordVirtual", why, "a{sv}", 1,
                    "cursor-mode", "u", kCursorMetadata);
    if (path.empty()) return false;
    virtual_.emplace();
    return watchStream(*virtual_, path, portalVirtualSource, why);
  }

  // mutter 43 takes neither a stream recorded after Start (RecordVirtual
  // answers, but the stream never starts: no PipeWireStreamAdded) nor a
  // second screen cast of the same remote-desktop session ("already have an
  // associated screen cast session"). So the session is opened again with
  // the streams now wanted: no dialog, a new grant, and the monitor's
  // capture restarts once.
  void reopen() {
    const size_t wanted = wantsVirtual_.load() ? 2 : 1;
    if (current().streams.size() == wanted) return;
    closeSession();
    setPhase(PortalPhase::idle, PortalRefusal::none);
    open();
  }

  static int onStreamAdded(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<MutterSessionImpl*>(userdata);
    ZYNO_DCHECK_OWNED(self->thread_.owned());
    if (!dbus::sentBy(m, kScreenCast)) return 0;
    uint32_t node = 0;
    if (sd_bus_message_read(m, "u", &node) < 0) return 0;
    const char* path = sd_bus_message_get_path(m);
    for (Recorded* r : {&self->monitor_, self->virtual_ ? &*self->virtual_ : nullptr}) {
      if (!r || !path || r->path != path) continue;
      r->stream.nodeId = node;
      r->announced = true;
      self->readParameters(*r);
    }
    self->publishStreams();
    return 0;
  }

  // Where the stream sits in mutter's layout, where it says.
  void readParameters(Recorded& r) {
    sd_bus_message* raw = nullptr;
    BusError error;
    if (sd_bus_get_property(bus_.get(), kScreenCast, r.path.c_str(), kStream, "Parameters",
                            error.get(), &raw, "a{sv}") < 0) {
      return;
    }
    const MessagePtr reply(raw);
    dbus::readDict(reply.get(), [&](std::string_view name) {
      int a = 0, b = 0;
      if ((name == "position" || name == "size") &&
          sd_bus_message_read(reply.get(), "v", "(ii)", &a, &b) >= 0) {
        if (name == "position") {
          r.stream.hasPosition = true;
          r.stream.x = a;
          r.stream.y = b;
        } else {
          r.stream.width = a;
          r.stream.height = b;
        }
      }
    });
  }

  // The grant, once the monitor's stream exists; later changes (the virtual
  // stream coming or going) keep the grant's count, so the monitor's
  // capture goes on.
  void publishStreams() {
    if (remoteDesktop_.empty() || !monitor_.announced) return;
    PortalState next = current();
    const bool fresh = next.phase != PortalPhase::granted;
    next.phase = PortalPhase::granted;
    next.refusal = PortalRefusal::none;
    next.devices = portalKeyboard | portalPointer;
    next.streams = {monitor_.stream};
    if (virtual_ && virtual_->announced) next.streams.push_back(virtual_->stream);
    if (fresh) {
      next.grant += 1;
      log("Zyno: GNOME shares the screen and input directly, without asking");
    }
    setState(std::move(next));
  }

  const std::string* streamOf(uint32_t nodeId) const {
    if (monitor_.announced && monitor_.stream.nodeId == nodeId) return &monitor_.path;
    if (virtual_ && virtual_->announced && virtual_->stream.nodeId == nodeId) {
      return &virtual_->path;
    }
    return nullptr;
  }

  static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<MutterSessionImpl*>(userdata);
    ZYNO_DCHECK_OWNED(self->thread_.owned());
    if (!dbus::sentBy(m, kRemoteDesktop)) return 0;
    // Ours are dropped before our own Stop, so this is the desktop's doing.
    self->remoteDesktop_.clear();
    self->closeSession();
    log("Zyno: the direct screen-sharing session was stopped on the computer");
    self->setPhase(PortalPhase::refused, PortalRefusal::cancelled);
    return 0;
  }

  // Input goes out in order without waiting: mutter handles one
  // connection's calls one after another. A refusal is logged once.
  template <typename... Args>
  void send(const char* method, const char* types, Args... args) {
    if (remoteDesktop_.empty() || !thread_.busAlive() || current().phase != PortalPhase::granted) {
      return;
    }
    MessagePtr m = dbus::newMethodCall(bus_.get(), kRemoteDesktop, remoteDesktop_.c_str(),
                                       kRemoteDesktopSession, method);
    if (!m || sd_bus_message_append(m.get(), types, args...) < 0) return;
    // Each call's slot is ours until it is answered or the session closes: a
    // floating one still waiting when the bus goes is never freed.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus_.get(), &slot, m.get(), &MutterSessionImpl::onInputAnswer, this,
                          kCallTimeoutUsec) >= 0) {
      inputCalls_.emplace_back(slot);
    }
  }

  static int onInputAnswer(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<MutterSessionImpl*>(userdata);
    ZYNO_DCHECK_OWNED(self->thread_.owned());
    sd_bus_slot* answered = sd_bus_get_current_slot(self->bus_.get());
    for (auto it = self->inputCalls_.begin(); it != self->inputCalls_.end(); ++it) {
      if (it->get() == answered) {
        self->thread_.retire(std::move(*it));
        self->inputCalls_.erase(it);
        break;
      }
    }
    const sd_bus_error* error = sd_bus_message_get_error(m);
    if (error && !self->inputRefusalLogged_) {
      self->inputRefusalLogged_ = true;
      log("Zyno: GNOME refused input on the direct session (" + dbus::errorText(error) + ")");
    }
    return 0;
  }

  // Drops the matches and stops the session, if one is open (stopping the
  // remote desktop stops its screen cast too).
  void closeSession() {
    ZYNO_DCHECK_OWNED(thread_.owned());
    thread_.retire(std::move(closedMatch_));
    for (dbus::SlotPtr& call : inputCalls_) thread_.retire(std::move(call));
    inputCalls_.clear();
    thread_.retire(std::move(monitor_.added));
    if (virtual_) thread_.retire(std::move(virtual_->added));
    monitor_ = Recorded{};
    virtual_.reset();
    screenCast_.clear();
    if (!remoteDesktop_.empty() && thread_.busAlive()) {
      if (MessagePtr m = dbus::newMethodCall(bus_.get(), kRemoteDesktop, remoteDesktop_.c_str(),
                                             kRemoteDesktopSession, "Stop")) {
        sd_bus_message_set_expect_reply(m.get(), 0);
        sd_bus_send(bus_.get(), m.get(), nullptr);
        sd_bus_flush(bus_.get());
      }
    }
    remoteDesktop_.clear();
    inputRefusalLogged_ = false;
  }

  dbus::BusPtr bus_;
  const std::string pipewireRemote_;
  // Input calls not answered yet, oldest first.
  std::list<dbus::SlotPtr> inputCalls_;

  mutable std::mutex mutex_;
  PortalState state_;
  QueuedObserverList<const PortalState&> observers_;
  std::atomic<bool> wantsVirtual_{false};

  // The thread's own.
  std::string remoteDesktop_;
  std::string screenCast_;
  SlotPtr closedMatch_;
  Recorded monitor_;
  std::optional<Recorded> virtual_;
  bool inputRefusalLogged_ = false;

  // Made last, so it starts once everything it touches is made.
  PortalThread thread_;
};

}  // namespace

MutterOffer MutterSession::judge(int remoteDesktopVersion, int screenCastVersion) {
  MutterOffer offer{false, remoteDesktopVersion, screenCastVersion, {}};
  if (remoteDesktopVersion < minRemoteDesktopVersion || screenCastVersion < minScreenCastVersion) {
    offer.why = "mutter's remote desktop is version " + std::to_string(remoteDesktopVersion) +
                " and its screen cast version " + std::to_string(screenCastVersion) +
                ", older than this host knows";
    return offer;
  }
  offer.usable = true;
  return offer;
}

MutterOffer MutterSession::probe(const std::string& busAddress) {
  int r = 0;
  dbus::BusPtr bus = dbus::openBusAt(busAddress, &r);
  if (!bus) return {false, 0, 0, std::string("no session bus: ") + std::strerror(-r)};
  constexpr uint64_t timeout = 3'000'000;
  std::string why;
  const auto rd = intProperty(bus.get(), kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop,
                              "Version", timeout, &why);
  if (!rd) return {false, 0, 0, why};
  const auto sc =
      intProperty(bus.get(), kScreenCast, kScreenCastPath, kScreenCast, "Version", timeout, &why);
  if (!sc) return {false, *rd, 0, why};
  return judge(*rd, *sc);
}

std::shared_ptr<MutterSession> MutterSession::create(const std::string& busAddress,
                                                     const std::string& pipewireRemote) {
  int r = 0;
  dbus::BusPtr bus = dbus::openBusAt(busAddress, &r);
  if (!bus) {
    throw Error("mutter", -r,
                std::string("the session bus cannot be reached: ") + std::strerror(-r));
  }
  return std::make_shared<MutterSessionImpl>(std::move(bus), pipewireRemote);
}

}  // namespace zyno
