// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/dbus/SdBus.h"

namespace zyno {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr uint64_t kOpenRemoteTimeoutUsec = 5'000'000;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Entries of an a{sv} being written.
void addEntry(sd_bus_message* m, const char* key, char type, const void* value) {
  const char contents[2] = {type, 0};
  sd_bus_message_open_container(m, 'e', "sv");
  sd_bus_message_append_basic(m, 's', key);
  sd_bus_message_open_container(m, 'v', contents);
  sd_bus_message_append_basic(m, type, value);
  sd_bus_message_close_container(m);
  sd_bus_message_close_container(m);
}
void addString(sd_bus_message* m, const char* key, const std::string& value) {
  addEntry(m, key, 's', value.c_str());
}
void addU32(sd_bus_message* m, const char* key, uint32_t value) { addEntry(m, key, 'u', &value); }
void addBool(sd_bus_message* m, const char* key, bool value) {
  int v = value ? 1 : 0;
  addEntry(m, key, 'b', &v);
}

// One stream's properties: a{sv} with id, position, size, source_type.
bool readStreamProperties(sd_bus_message* m, PortalStream& stream) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) return false;
    int r = 0;
    if (std::strcmp(key, "id") == 0) {
      const char* id = nullptr;
      r = sd_bus_message_read(m, "v", "s", &id);
      if (r >= 0 && id) stream.id = id;
    } else if (std::strcmp(key, "position") == 0) {
      r = sd_bus_message_read(m, "v", "(ii)", &stream.x, &stream.y);
      if (r >= 0) stream.hasPosition = true;
    } else if (std::strcmp(key, "size") == 0) {
      r = sd_bus_message_read(m, "v", "(ii)", &stream.width, &stream.height);
    } else if (std::strcmp(key, "source_type") == 0) {
      r = sd_bus_message_read(m, "v", "u", &stream.sourceType);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return false;
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// What a Response's results say, of the keys this session reads.
struct Results {
  std::optional<std::string> sessionHandle;
  std::optional<uint32_t> devices;
  std::optional<std::vector<PortalStream>> streams;
  std::optional<std::string> restoreToken;
};

bool readResults(sd_bus_message* m, Results& out) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) return false;
    int r = 0;
    if (std::strcmp(key, "session_handle") == 0) {
      const char* handle = nullptr;
      // Documented as "s"; some portals send an object path.
      const char* contents = nullptr;
      sd_bus_message_peek_type(m, nullptr, &contents);
      r = sd_bus_message_read(m, "v", contents && contents[0] == 'o' ? "o" : "s", &handle);
      if (r >= 0 && handle) out.sessionHandle = handle;
    } else if (std::strcmp(key, "devices") == 0) {
      uint32_t devices = 0;
      r = sd_bus_message_read(m, "v", "u", &devices);
      if (r >= 0) out.devices = devices;
    } else if (std::strcmp(key, "restore_token") == 0) {
      const char* token = nullptr;
      r = sd_bus_message_read(m, "v", "s", &token);
      if (r >= 0 && token) out.restoreToken = token;
    } else if (std::strcmp(key, "streams") == 0) {
      std::vector<PortalStream> streams;
      r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
      if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
      while (r >= 0 && sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
        PortalStream stream;
        if (sd_bus_message_read_basic(m, 'u', &stream.nodeId) < 0 ||
            !readStreamProperties(m, stream)) {
          return false;
        }
        sd_bus_message_exit_container(m);
        streams.push_back(std::move(stream));
      }
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r >= 0) out.streams = std::move(streams);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return false;
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

enum class Step { createSession, selectDevices, selectSources, start };

const char* stepName(Step step) {
  switch (step) {
    case Step::createSession: return "CreateSession";
    case Step::selectDevices: return "SelectDevices";
    case Step::selectSources: return "SelectSources";
    case Step::start: return "Start";
  }
  return "?";
}

class PortalSessionImpl final : public PortalSession,
                                public std::enable_shared_from_this<PortalSessionImpl> {
 public:
  PortalSessionImpl(DefaultsStore& defaults, dbus::BusPtr bus)
      : defaults_(defaults), bus_(std::move(bus)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) throw Error("posix", errno, "eventfd failed");
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_.get(), &unique) >= 0 && unique) {
      // ":1.42" becomes "1_42" in the portal's object paths.
      for (const char* c = unique[0] == ':' ? unique + 1 : unique; *c; ++c) {
        sender_ += *c == '.' ? '_' : *c;
      }
    }
    thread_ = std::thread([this] { run(); });
  }

  ~PortalSessionImpl() override {
    post([this] {
      closeSession();
      quit_ = true;
    });
    thread_.join();
    bus_.reset();
    ::close(wake_);
  }

  void start() override {
    post([this] { begin(); });
  }

  void restart(bool wantsVirtual) override {
    wantsVirtual_.store(wantsVirtual);
    post([this] {
      closeSession();
      setPhase(PortalPhase::idle, PortalRefusal::none);
      begin();
    });
  }

  void forgetGrant() override {
    try {
      defaults_.setString(portalRestoreTokenKey, "");
    } catch (const Error& e) {
      log("Zyno: the saved screen-sharing permission could not be deleted (" + e.description + ")");
    }
    log("Zyno: the saved screen-sharing permission was deleted; the desktop asks again");
    restart(wantsVirtual_.load());
  }

  PortalState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  uint32_t availableSourceTypes() const override { return sourceTypes_.load(); }
  bool wantsVirtual() const override { return wantsVirtual_.load(); }

  std::unique_ptr<Subscription> observe(SerialQueue& queue,
                                        std::function<void(const PortalState&)> onChange) override;

  int openPipeWireRemote() override;

  void notifyPointerMotionAbsolute(uint32_t nodeId, double x, double y) override {
    notify("NotifyPointerMotionAbsolute",
           [=](sd_bus_message* m) { sd_bus_message_append(m, "udd", nodeId, x, y); });
  }
  void notifyPointerButton(int32_t evdevButton, bool pressed) override {
    notify("NotifyPointerButton", [=](sd_bus_message* m) {
      sd_bus_message_append(m, "iu", evdevButton, pressed ? 1u : 0u);
    });
  }
  void notifyPointerAxis(double dx, double dy, bool finish) override {
    notify(
        "NotifyPointerAxis", [=](sd_bus_message* m) { sd_bus_message_append(m, "dd", dx, dy); },
        [=](sd_bus_message* m) { addBool(m, "finish", finish); });
  }
  void notifyPointerAxisDiscrete(uint32_t axis, int32_t steps) override {
    notify("NotifyPointerAxisDiscrete",
           [=](sd_bus_message* m) { sd_bus_message_append(m, "ui", axis, steps); });
  }
  void notifyKeyboardKeycode(int32_t evdevCode, bool pressed) override {
    notify("NotifyKeyboardKeycode", [=](sd_bus_message* m) {
      sd_bus_message_append(m, "iu", evdevCode, pressed ? 1u : 0u);
    });
  }
  void notifyKeyboardKeysym(int32_t keysym, bool pressed) override {
    notify("NotifyKeyboardKeysym",
           [=](sd_bus_message* m) { sd_bus_message_append(m, "iu", keysym, pressed ? 1u : 0u); });
  }

 private:
  struct Observer {
    SerialQueue* queue;
    std::function<void(const PortalState&)> onChange;
    std::shared_ptr<std::atomic<bool>> alive;
  };
  class Registration final : public Subscription {
   public:
    Registration(std::weak_ptr<PortalSessionImpl> owner, uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    ~Registration() override {
      if (auto owner = owner_.lock()) owner->removeObserver(id_);
    }

   private:
    std::weak_ptr<PortalSessionImpl> owner_;
    uint64_t id_;
  };

  // --- any thread ---

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(commandMutex_);
      commands_.push_back(std::move(fn));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void removeObserver(uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
      if (it->first != id) continue;
      it->second.alive->store(false);
      observers_.erase(it);
      return;
    }
  }

  // Tells every observer, in the order of the changes (posted under the lock).
  void tellLocked(const Observer& observer) const {
    observer.queue->post([alive = observer.alive, fn = observer.onChange, state = state_] {
      if (alive->load()) fn(state);
    });
  }

  // --- the session's thread ---

  void run() {
    while (!quit_) {
      std::deque<std::function<void()>> commands;
      {
        std::lock_guard lock(commandMutex_);
        commands.swap(commands_);
      }
      for (auto& command : commands) command();
      retired_.clear();
      if (quit_) break;
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      int timeout = -1;
      if (busAlive_) {
        int r;
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        retired_.clear();
        if (r < 0) {
          busAlive_ = false;
          log("Zyno: the connection to the session bus broke; screen sharing ends");
          setClosed();
        } else {
          const int events = sd_bus_get_events(bus_.get());
          if (events >= 0) fds.push_back({sd_bus_get_fd(bus_.get()), short(events), 0});
          uint64_t until = 0;
          if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            const uint64_t now = uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
            timeout = until <= now ? 0 : int(std::min<uint64_t>((until - now + 999) / 1000, 60000));
          }
        }
      }
      if (!commandsPending() && ::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        break;
      }
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
  }

  bool commandsPending() {
    std::lock_guard lock(commandMutex_);
    return !commands_.empty();
  }

  void setState(PortalState next) {
    std::lock_guard lock(mutex_);
    if (next == state_) return;
    state_ = std::move(next);
    for (const auto& [id, observer] : observers_) tellLocked(observer);
  }

  void setPhase(PortalPhase phase, PortalRefusal refusal) {
    PortalState next = state();
    next.phase = phase;
    next.refusal = refusal;
    if (phase != PortalPhase::granted) {
      next.streams.clear();
      next.devices = 0;
    }
    setState(std::move(next));
  }

  void setClosed() {
    const auto phase = state().phase;
    if (phase == PortalPhase::granted || phase == PortalPhase::asking) {
      setPhase(PortalPhase::closed, PortalRefusal::none);
    }
  }

  // The portal's properties, read once a request starts (a portal that came
  // up later is seen at the next request).
  bool readProperties() {
    uint32_t version = 0, sources = 0, cursors = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_get_property_trivial(bus_.get(), kPortal, kPortalPath, kRemoteDesktop, "version",
                                        &error, 'u', &version);
    if (r < 0) {
      log(std::string("Zyno: the desktop portal offers no remote desktop (") +
          (error.message ? error.message : std::strerror(-r)) + "); screen sharing is unavailable");
      sd_bus_error_free(&error);
      return false;
    }
    sd_bus_error_free(&error);
    sd_bus_get_property_trivial(bus_.get(), kPortal, kPortalPath, kScreenCast,
                                "AvailableSourceTypes", &error, 'u', &sources);
    sd_bus_error_free(&error);
    sd_bus_get_property_trivial(bus_.get(), kPortal, kPortalPath, kScreenCast,
                                "AvailableCursorModes", &error, 'u', &cursors);
    sd_bus_error_free(&error);
    remoteDesktopVersion_ = version;
    sourceTypes_.store(sources);
    cursorModes_ = cursors;
    return true;
  }

  void begin() {
    const auto phase = state().phase;
    if (phase == PortalPhase::asking || phase == PortalPhase::granted) return;
    if (!busAlive_) return;
    if (!watchingOwner_) watchOwner();
    if (!readProperties()) {
      setPhase(PortalPhase::refused, PortalRefusal::other);
      return;
    }
    setPhase(PortalPhase::asking, PortalRefusal::none);
    const std::string sessionToken = "zyno_session_" + std::to_string(++tokens_);
    request(kRemoteDesktop, "CreateSession", Step::createSession,
            [&](sd_bus_message* m) { addString(m, "session_handle_token", sessionToken); });
  }

  // Sends one request method: `arguments` appends what comes before the
  // options, `options` the entries besides handle_token.
  void request(const char* interface, const char* method, Step step,
               const std::function<void(sd_bus_message*)>& options,
               const std::function<void(sd_bus_message*)>& arguments = {}) {
    const std::string token = "zyno_" + std::to_string(++tokens_);
    // The Response may come before the reply: listen first.
    if (!listenForResponse("/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token)) {
      fail(step, "could not listen for the answer");
      return;
    }
    step_ = step;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, kPortal, kPortalPath, interface, method) <
        0) {
      fail(step, "could not make the call");
      return;
    }
    MessagePtr m(raw);
    if (arguments) arguments(m.get());
    sd_bus_message_open_container(m.get(), 'a', "{sv}");
    addString(m.get(), "handle_token", token);
    if (options) options(m.get());
    sd_bus_message_close_container(m.get());
    sd_bus_slot* slot = nullptr;
    const int r =
        sd_bus_call_async(bus_.get(), &slot, m.get(), &PortalSessionImpl::onReply, this, 0);
    if (r < 0) {
      fail(step, std::strerror(-r));
      return;
    }
    pendingCall_.reset(slot);
  }

  bool listenForResponse(const std::string& path) {
    if (requestMatch_) retired_.push_back(std::move(requestMatch_));
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus_.get(), &slot, kPortal, path.c_str(), kRequest, "Response",
                            &PortalSessionImpl::onResponse, this) < 0) {
      return false;
    }
    requestMatch_.reset(slot);
    requestPath_ = path;
    return true;
  }

  static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    if (self->pendingCall_) self->retired_.push_back(std::move(self->pendingCall_));
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      self->fail(self->step_, e->message ? e->message : (e->name ? e->name : "error"));
      return 0;
    }
    // Portals older than the handle_token convention answer on another path.
    const char* handle = nullptr;
    if (sd_bus_message_read(m, "o", &handle) >= 0 && handle && self->requestPath_ != handle) {
      if (!self->listenForResponse(handle))
        self->fail(self->step_, "could not listen for the answer");
    }
    return 0;
  }

  static int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // A forged answer addressed to us directly passes the match; it is
    // ignored and the portal's own is still awaited.
    if (!dbus::sentBy(m, kPortal)) return 0;
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    if (self->requestMatch_) self->retired_.push_back(std::move(self->requestMatch_));
    uint32_t response = 2;
    Results results;
    if (sd_bus_message_read_basic(m, 'u', &response) < 0 || !readResults(m, results)) {
      self->fail(self->step_, "the answer could not be read");
      return 0;
    }
    self->answered(response, results);
    return 0;
  }

  void answered(uint32_t response, const Results& results) {
    if (response != 0) {
      refuse(response);
      return;
    }
    switch (step_) {
      case Step::createSession: {
        if (!results.sessionHandle) {
          fail(step_, "no session handle in the answer");
          return;
        }
        sessionPath_ = *results.sessionHandle;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal(bus_.get(), &slot, kPortal, sessionPath_.c_str(), kSession,
                                "Closed", &PortalSessionImpl::onClosed, this) >= 0) {
          closedMatch_.reset(slot);
        }
        std::optional<std::string> token;
        if (remoteDesktopVersion_ >= 2) token = defaults_.string(portalRestoreTokenKey);
        const auto devices = portalDeviceSelection(remoteDesktopVersion_, token);
        request(
            kRemoteDesktop, "SelectDevices", Step::selectDevices,
            [&](sd_bus_message* m) {
              addU32(m, "types", devices.types);
              if (devices.persistMode) addU32(m, "persist_mode", *devices.persistMode);
              if (devices.restoreToken) addString(m, "restore_token", *devices.restoreToken);
            },
            [&](sd_bus_message* m) { sd_bus_message_append(m, "o", sessionPath_.c_str()); });
        return;
      }
      case Step::selectDevices: {
        const auto sources =
            portalSourceSelection(sourceTypes_.load(), cursorModes_, wantsVirtual_.load());
        request(
            kScreenCast, "SelectSources", Step::selectSources,
            [&](sd_bus_message* m) {
              addU32(m, "types", sources.types);
              addBool(m, "multiple", sources.multiple);
              addU32(m, "cursor_mode", sources.cursorMode);
            },
            [&](sd_bus_message* m) { sd_bus_message_append(m, "o", sessionPath_.c_str()); });
        return;
      }
      case Step::selectSources:
        request(kRemoteDesktop, "Start", Step::start, {}, [&](sd_bus_message* m) {
          sd_bus_message_append(m, "os", sessionPath_.c_str(), "");
        });
        return;
      case Step::start: granted(results); return;
    }
  }

  void granted(const Results& results) {
    if (results.restoreToken && !results.restoreToken->empty()) {
      try {
        defaults_.setString(portalRestoreTokenKey, *results.restoreToken);
      } catch (const Error& e) {
        log("Zyno: the screen-sharing permission could not be saved (" + e.description +
            "); the desktop asks again at the next start");
      }
    }
    PortalState next = state();
    next.phase = PortalPhase::granted;
    next.refusal = PortalRefusal::none;
    next.streams = results.streams.value_or(std::vector<PortalStream>{});
    next.devices = results.devices.value_or(0);
    next.grant += 1;
    log("Zyno: the desktop shares " + std::to_string(next.streams.size()) + " screen(s)" +
        (next.grantedInput() ? " and input" : " without input"));
    setState(std::move(next));
  }

  void refuse(uint32_t response) {
    const Step step = step_;
    closeSession();
    if (response == 1) {
      log(std::string("Zyno: screen sharing was declined on this desktop (") + stepName(step) +
          " cancelled)");
      setPhase(PortalPhase::refused, PortalRefusal::cancelled);
    } else {
      log(std::string("Zyno: the desktop portal ended the screen-sharing request at ") +
          stepName(step) + " (response " + std::to_string(response) + ")");
      setPhase(PortalPhase::refused, PortalRefusal::other);
    }
  }

  void fail(Step step, const std::string& why) {
    closeSession();
    log(std::string("Zyno: the desktop portal refused ") + stepName(step) + ": " + why);
    setPhase(PortalPhase::refused, PortalRefusal::other);
  }

  static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (!dbus::sentBy(m, kPortal)) return 0;
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    self->sessionPath_.clear();
    self->dropMatches();
    log("Zyno: the desktop ended the screen-sharing session; nothing is shared any more");
    self->setClosed();
    return 0;
  }

  void watchOwner() {
    const std::string rule =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='") +
        kPortal + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &PortalSessionImpl::onOwnerChanged,
                         this) >= 0) {
      ownerMatch_.reset(slot);
      watchingOwner_ = true;
    }
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (!dbus::sentBy(m, "org.freedesktop.DBus")) return 0;
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0 || (to && *to)) return 0;
    const auto phase = self->state().phase;
    if (phase != PortalPhase::granted && phase != PortalPhase::asking) return 0;
    self->sessionPath_.clear();
    self->dropMatches();
    log("Zyno: the desktop portal went away; nothing is shared any more");
    self->setClosed();
    return 0;
  }

  void dropMatches() {
    if (requestMatch_) retired_.push_back(std::move(requestMatch_));
    if (closedMatch_) retired_.push_back(std::move(closedMatch_));
    if (pendingCall_) retired_.push_back(std::move(pendingCall_));
  }

  // Closes the portal's session (no answer awaited) and forgets it.
  void closeSession() {
    dropMatches();
    if (sessionPath_.empty() || !busAlive_) {
      sessionPath_.clear();
      return;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, kPortal, sessionPath_.c_str(), kSession,
                                       "Close") >= 0) {
      MessagePtr m(raw);
      sd_bus_message_set_expect_reply(m.get(), 0);
      sd_bus_send(bus_.get(), m.get(), nullptr);
      sd_bus_flush(bus_.get());
    }
    sessionPath_.clear();
  }

  void notify(const char* method, std::function<void(sd_bus_message*)> arguments,
              std::function<void(sd_bus_message*)> options = {}) {
    post([this, method, arguments = std::move(arguments), options = std::move(options)] {
      if (sessionPath_.empty() || !busAlive_ || state().phase != PortalPhase::granted) return;
      sd_bus_message* raw = nullptr;
      if (sd_bus_message_new_method_call(bus_.get(), &raw, kPortal, kPortalPath, kRemoteDesktop,
                                         method) < 0) {
        return;
      }
      MessagePtr m(raw);
      sd_bus_message_append(m.get(), "o", sessionPath_.c_str());
      sd_bus_message_open_container(m.get(), 'a', "{sv}");
      if (options) options(m.get());
      sd_bus_message_close_container(m.get());
      arguments(m.get());
      input_.push_back(std::move(m));
      if (!inputInFlight_) sendInput();
    });
  }

  // The frontend handles each call on a thread of its own, so two calls in
  // flight may reach the desktop swapped (a release before its press). It
  // passes a call on before it answers it: one call at a time keeps the order.
  void sendInput() {
    while (!input_.empty()) {
      MessagePtr m = std::move(input_.front());
      input_.pop_front();
      sd_bus_slot* slot = nullptr;
      if (sd_bus_call_async(bus_.get(), &slot, m.get(), &PortalSessionImpl::onInputAnswered, this,
                            0) >= 0) {
        inputCall_.reset(slot);
        inputInFlight_ = true;
        return;
      }
    }
    inputInFlight_ = false;
  }

  static int onInputAnswered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    if (self->inputCall_) self->retired_.push_back(std::move(self->inputCall_));
    const sd_bus_error* e = sd_bus_message_get_error(m);
    if (e && !self->inputRefusedLogged_) {
      self->inputRefusedLogged_ = true;
      log(std::string("Zyno: the desktop portal refused input (") +
          (e->message ? e->message
           : e->name  ? e->name
                      : "error") +
          ")");
    }
    self->sendInput();
    return 0;
  }

  DefaultsStore& defaults_;
  dbus::BusPtr bus_;
  const int wake_;
  std::string sender_;
  std::thread thread_;

  std::mutex commandMutex_;
  std::deque<std::function<void()>> commands_;

  mutable std::mutex mutex_;
  PortalState state_;
  std::vector<std::pair<uint64_t, Observer>> observers_;
  uint64_t nextObserver_ = 1;

  std::atomic<uint32_t> sourceTypes_{0};
  std::atomic<bool> wantsVirtual_{false};

  // The thread's own.
  bool quit_ = false;
  bool busAlive_ = true;
  bool watchingOwner_ = false;
  uint32_t remoteDesktopVersion_ = 0;
  uint32_t cursorModes_ = 0;
  uint64_t tokens_ = 0;
  Step step_ = Step::createSession;
  std::string requestPath_;
  std::string sessionPath_;
  SlotPtr requestMatch_;
  SlotPtr closedMatch_;
  SlotPtr ownerMatch_;
  SlotPtr pendingCall_;
  // Input calls not yet sent, and the one awaiting its answer.
  std::deque<MessagePtr> input_;
  bool inputInFlight_ = false;
  bool inputRefusedLogged_ = false;
  SlotPtr inputCall_;
  // Slots dropped inside their own callbacks, released after dispatch.
  std::vector<SlotPtr> retired_;

  friend class Registration;
};

std::unique_ptr<Subscription> PortalSessionImpl::observe(
    SerialQueue& queue, std::function<void(const PortalState&)> onChange) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextObserver_++;
  Observer observer{&queue, std::move(onChange), std::make_shared<std::atomic<bool>>(true)};
  tellLocked(observer);
  observers_.emplace_back(id, std::move(observer));
  return std::make_unique<Registration>(weak_from_this(), id);
}

int PortalSessionImpl::openPipeWireRemote() {
  // Shared with the thread, which may answer after the caller gave up.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> fd;
    bool abandoned = false;
  };
  auto answer = std::make_shared<Answer>();
  post([this, answer] {
    int fd = -1;
    if (!sessionPath_.empty() && busAlive_ && state().phase == PortalPhase::granted) {
      sd_bus_message* raw = nullptr;
      sd_bus_message* reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      if (sd_bus_message_new_method_call(bus_.get(), &raw, kPortal, kPortalPath, kScreenCast,
                                         "OpenPipeWireRemote") >= 0) {
        MessagePtr m(raw);
        sd_bus_message_append(m.get(), "oa{sv}", sessionPath_.c_str(), 0);
        if (sd_bus_call(bus_.get(), m.get(), kOpenRemoteTimeoutUsec, &error, &reply) >= 0) {
          int received = -1;
          if (sd_bus_message_read_basic(reply, 'h', &received) >= 0 && received >= 0) {
            fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
          }
          sd_bus_message_unref(reply);
        } else {
          log(std::string("Zyno: the desktop portal gave no PipeWire connection (") +
              (error.message ? error.message : "no answer") + ")");
        }
      }
      sd_bus_error_free(&error);
    }
    std::lock_guard lock(answer->mutex);
    if (answer->abandoned) {
      if (fd >= 0) ::close(fd);
      return;
    }
    answer->fd = fd;
    answer->done.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  if (!answer->done.wait_for(lock, std::chrono::microseconds(kOpenRemoteTimeoutUsec + 1'000'000),
                             [&] { return answer->fd.has_value(); })) {
    answer->abandoned = true;
    return -1;
  }
  return *answer->fd;
}

}  // namespace

PortalDeviceSelection portalDeviceSelection(uint32_t remoteDesktopVersion,
                                            const std::optional<std::string>& restoreToken) {
  PortalDeviceSelection selection;
  if (remoteDesktopVersion >= 2) {
    selection.persistMode = 2;
    if (restoreToken && !restoreToken->empty()) selection.restoreToken = restoreToken;
  }
  return selection;
}

PortalSourceSelection portalSourceSelection(uint32_t availableSourceTypes,
                                            uint32_t availableCursorModes, bool wantsVirtual) {
  PortalSourceSelection selection;
  if (wantsVirtual && (availableSourceTypes & portalVirtualSource)) {
    selection.types |= portalVirtualSource;
  }
  selection.cursorMode =
      (availableCursorModes & portalCursorMetadata) ? portalCursorMetadata : portalCursorEmbedded;
  return selection;
}

namespace {

dbus::BusPtr openBus(const std::string& address, int& r) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    r = sd_bus_open_user(&raw);
    return dbus::BusPtr(r >= 0 ? raw : nullptr);
  }
  if ((r = sd_bus_new(&raw)) < 0) return nullptr;
  dbus::BusPtr bus(raw);
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
    return nullptr;
  }
  return bus;
}

// A property of type "u" of the portal, waiting at most `timeoutUsec`.
std::optional<uint32_t> portalProperty(sd_bus* bus, const char* interface, const char* name,
                                       uint64_t timeoutUsec) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPortal, kPortalPath,
                                     "org.freedesktop.DBus.Properties", "Get") < 0) {
    return std::nullopt;
  }
  MessagePtr m(raw);
  sd_bus_message_append(m.get(), "ss", interface, name);
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::optional<uint32_t> value;
  if (sd_bus_call(bus, m.get(), timeoutUsec, &error, &reply) >= 0) {
    uint32_t v = 0;
    if (sd_bus_message_read(reply, "v", "u", &v) >= 0) value = v;
    sd_bus_message_unref(reply);
  }
  sd_bus_error_free(&error);
  return value;
}

}  // namespace

bool PortalSession::available(const std::string& busAddress) {
  int r = 0;
  dbus::BusPtr bus = openBus(busAddress, r);
  if (!bus) return false;
  constexpr uint64_t timeout = 5'000'000;
  const auto version = portalProperty(bus.get(), kRemoteDesktop, "version", timeout);
  const auto sources = portalProperty(bus.get(), kScreenCast, "AvailableSourceTypes", timeout);
  return version && sources && (*sources & portalMonitorSource);
}

std::shared_ptr<PortalSession> PortalSession::create(DefaultsStore& defaults,
                                                     const std::string& busAddress) {
  int r = 0;
  dbus::BusPtr bus = openBus(busAddress, r);
  if (!bus) {
    throw Error("portal", -r,
                std::string("the session bus cannot be reached: ") + std::strerror(-r));
  }
  return std::make_shared<PortalSessionImpl>(defaults, std::move(bus));
}

}  // namespace zyno
