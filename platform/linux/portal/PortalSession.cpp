// SPDX-License-Identifier: GPL-3.0-or-later
// The request state machine: CreateSession, SelectDevices, SelectSources,
// Start, each answered before the next is sent, and what ends a session
// (a refusal, the desktop closing it, the portal leaving the bus). The
// pieces it drives live beside it: PortalThread (the thread and its bus
// loop), PortalRequest (one request and its Response), PortalResults (what
// a Response says), PortalInputCalls (ordered input), PortalPersistence (the
// restore token), PortalSources (the source types asked for).
#include "platform/linux/portal/PortalSession.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/Error.h"
#include "base/Log.h"
#include "base/QueuedObserverList.h"
#include "base/ThreadCheck.h"
#include "platform/linux/portal/PortalBus.h"
#include "platform/linux/portal/PortalInputCalls.h"
#include "platform/linux/portal/PortalPersistence.h"
#include "platform/linux/portal/PortalRequest.h"
#include "platform/linux/portal/PortalSources.h"
#include "platform/linux/portal/PortalThread.h"

namespace zyno {

using namespace portal;
using dbus::MessagePtr;
using dbus::SlotPtr;

namespace {

// Five seconds for the portal's reply. The waiting caller allows one second more, six in all, so
// that normally the call's own timeout is what ends the wait.
constexpr uint64_t kOpenRemoteTimeoutUsec = 5'000'000;

// The request now in flight. A Response does not say which method it answers, so answered() goes
// by this to choose the next call.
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

// Public calls come from other threads and mostly post their work to the portal thread, which
// alone talks to the portal and changes the state. Readers get a copy of the state under the
// mutex, or single values through atomics.
class PortalSessionImpl final : public PortalSession {
 public:
  // Members are made in the order they are declared, not as listed here: bus_ exists before
  // bus_.get() is used, and request_ and input_ take a reference to a thread that is not made yet,
  // so their constructors must not use it.
  PortalSessionImpl(DefaultsStore& defaults, dbus::BusPtr bus)
      : restoreToken_(defaults),
        bus_(std::move(bus)),
        request_(
            bus_.get(), thread_,
            [this](uint32_t response, const PortalResults& results) {
              answered(response, results);
            },
            [this](const std::string& why) { fail(step_, why); }),
        input_(bus_.get(), thread_),
        thread_(bus_.get(), [this] { busBroken(); }) {}

  ~PortalSessionImpl() override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    // closeSession() may run only on the portal thread, so it is handed over as the thread's last
    // work instead of being called here.
    thread_.stop([this] { closeSession(); });
  }

  void start() override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    thread_.post([this] { begin(); });
  }

  void restart(bool wantsVirtual) override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    // Stored before the post, so that the new request finds the choice when it reaches
    // SelectSources.
    wantsVirtual_.store(wantsVirtual);
    thread_.post([this] {
      closeSession();
      // begin() returns at once while the phase is asking or granted, so the phase has to go back
      // to idle first. Observers see this too, which ends the captures of the old grant.
      setPhase(PortalPhase::idle, PortalRefusal::none);
      begin();
    });
  }

  void forgetGrant() override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    // The request that restart() posts reads the token for SelectDevices, so the old one has to be
    // dropped before.
    restoreToken_.forget();
    restart(wantsVirtual_.load());
  }

  PortalState state() const override {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    return current();
  }

  uint32_t availableSourceTypes() const override { return sourceTypes_.load(); }
  // Tells the two meanings of a zero in availableSourceTypes() apart: not read yet, or read and
  // nothing offered.
  bool sourceTypesKnown() const override { return sourceTypesKnown_.load(); }
  bool wantsVirtual() const override { return wantsVirtual_.load(); }

  ObserverToken observe(SerialQueue& queue,
                        std::function<void(const PortalState&)> onChange) override {
    // Under the lock setState() holds, so the observer sees this state and
    // then every change after it.
    std::lock_guard lock(mutex_);
    return observers_.addAndTell(queue, std::move(onChange), state_);
  }

  int openPipeWireRemote() override;

  // This and the notify calls below capture their arguments by value, because the closure runs
  // later on the portal thread, when the caller's variables are gone.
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
        [=](sd_bus_message* m) { dbus::appendEntry(m, "finish", "b", finish); });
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
  // --- any thread ---

  PortalState current() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // --- the session's thread ---

  void setState(PortalState next) {
    std::lock_guard lock(mutex_);
    // Setting an equal state tells the observers nothing, so a repeated phase change causes no
    // second callback.
    if (next == state_) return;
    state_ = std::move(next);
    // Told while the lock is held, so that observers get the changes in the order they were made
    // and none slips in while observe() adds a new one.
    observers_.notify(state_);
  }

  void setPhase(PortalPhase phase, PortalRefusal refusal) {
    ZYNO_DCHECK_OWNED(thread_.owned());
    // The lock is released between reading and writing. No change is lost by that, since the state
    // is written on this thread only.
    setState(current().movedTo(phase, refusal));
  }

  void setClosed() {
    const auto phase = current().phase;
    // Only a running or granted request can be closed. A refused phase is left as it is, so its
    // reason is not overwritten when the portal goes away later.
    if (phase == PortalPhase::granted || phase == PortalPhase::asking) {
      setPhase(PortalPhase::closed, PortalRefusal::none);
    }
  }

  // Whether calls on the session may go out now.
  bool hasGrantedSession() const {
    // The path alone is not enough: it is set from the CreateSession answer on, while the user has
    // yet to agree.
    return !sessionPath_.empty() && thread_.busAlive() && current().phase == PortalPhase::granted;
  }

  void busBroken() {
    log("Zyno: the connection to the session bus broke; screen sharing ends");
    setClosed();
  }

  // The portal's properties, read once a request starts (a portal that came
  // up later is seen at the next request).
  bool readProperties() {
    const PortalOffer offer = readOffer(bus_.get(), 0);
    if (!offer.version) {
      log("Zyno: the desktop portal offers no remote desktop (" + offer.why +
          "); screen sharing is unavailable");
      return false;
    }
    remoteDesktopVersion_ = *offer.version;
    // Missing source types count as none offered, yet as known. The value is stored before the
    // flag, so whoever sees the flag set also reads the new value.
    sourceTypes_.store(offer.sourceTypes.value_or(0));
    sourceTypesKnown_.store(true);
    cursorModes_ = offer.cursorModes.value_or(0);
    return true;
  }

  void begin() {
    ZYNO_DCHECK_OWNED(thread_.owned());
    const auto phase = current().phase;
    // Makes start() harmless to repeat. The other phases (idle, refused, closed) go on and ask
    // anew.
    if (phase == PortalPhase::asking || phase == PortalPhase::granted) return;
    // No new connection is made for a broken one, so the phase stays what it was, which after
    // restart() is idle.
    if (!thread_.busAlive()) return;
    // One watch serves all sessions of this object; if adding it failed, the next request tries
    // again.
    if (!ownerMatch_) watchOwner();
    if (!readProperties()) {
      setPhase(PortalPhase::refused, PortalRefusal::other);
      return;
    }
    // Set before sending, because a failed send() calls fail() before it returns; set afterwards,
    // asking would overwrite the refusal and block every later start().
    setPhase(PortalPhase::asking, PortalRefusal::none);
    const std::string sessionToken = "zyno_session_" + std::to_string(++sessions_);
    send(Step::createSession, kRemoteDesktop, "CreateSession", [&](sd_bus_message* m) {
      dbus::appendEntry(m, "session_handle_token", "s", sessionToken.c_str());
    });
  }

  void send(Step step, const char* interface, const char* method,
            const PortalRequest::Append& options, const PortalRequest::Append& arguments = {}) {
    // Set before the call goes out, since a failure inside request_.send() reports step_ at once.
    step_ = step;
    request_.send(interface, method, options, arguments);
  }

  void answered(uint32_t response, const PortalResults& results) {
    // Any code but 0 ends the whole sequence, whichever step it answers; the session made by
    // CreateSession is then closed as well.
    if (response != 0) {
      refuse(response);
      return;
    }
    // Appends the session's path, the argument that SelectDevices and SelectSources both take
    // before their options.
    const auto onSession = [this](sd_bus_message* m) {
      sd_bus_message_append(m, "o", sessionPath_.c_str());
    };
    switch (step_) {
      case Step::createSession: {
        if (!results.sessionHandle) {
          fail(step_, "no session handle in the answer");
          return;
        }
        sessionPath_ = *results.sessionHandle;
        sd_bus_slot* slot = nullptr;
        // The path is known only now, so this is the earliest point to listen for the session
        // being closed. The desktop may do so while the later steps still run.
        if (sd_bus_match_signal(bus_.get(), &slot, kPortal, sessionPath_.c_str(), kSession,
                                "Closed", &PortalSessionImpl::onClosed, this) >= 0) {
          closedMatch_.reset(slot);
        }
        // The stored token and the wish to persist travel with the devices, not with the sources.
        // Either is left out of the call when the selection does not set it, so the portal never
        // gets an empty value for it.
        const auto devices = restoreToken_.selection(remoteDesktopVersion_);
        send(
            Step::selectDevices, kRemoteDesktop, "SelectDevices",
            [&](sd_bus_message* m) {
              dbus::appendEntry(m, "types", "u", devices.types);
              if (devices.persistMode) {
                dbus::appendEntry(m, "persist_mode", "u", *devices.persistMode);
              }
              if (devices.restoreToken) {
                dbus::appendEntry(m, "restore_token", "s", devices.restoreToken->c_str());
              }
            },
            onSession);
        return;
      }
      case Step::selectDevices: {
        // wantsVirtual_ is read at this step and not at begin(), so a value stored while the
        // earlier steps ran still counts.
        const auto sources =
            portalSourceSelection(sourceTypes_.load(), cursorModes_, wantsVirtual_.load());
        send(
            Step::selectSources, kScreenCast, "SelectSources",
            [&](sd_bus_message* m) {
              dbus::appendEntry(m, "types", "u", sources.types);
              dbus::appendEntry(m, "multiple", "b", sources.multiple);
              dbus::appendEntry(m, "cursor_mode", "u", sources.cursorMode);
            },
            onSession);
        return;
      }
      case Step::selectSources:
        send(Step::start, kRemoteDesktop, "Start", {},
             [&](sd_bus_message* m) { sd_bus_message_append(m, "os", sessionPath_.c_str(), ""); });
        return;
      case Step::start: grant(results); return;
    }
  }

  void grant(const PortalResults& results) {
    restoreToken_.keep(results.restoreToken);
    PortalState next = current();
    next.phase = PortalPhase::granted;
    next.refusal = PortalRefusal::none;
    // A portal may grant without naming streams or devices. Both then count as none, so the phase
    // can be granted while there is no screen or no input to use; PortalPrivacyAccess handles that
    // case by restarting.
    next.streams = results.streams.value_or(std::vector<PortalStream>{});
    next.devices = results.devices.value_or(0);
    // Sets this grant apart from the last one: a capture stream started under grant 1 ends when it
    // sees grant 2, even though the phase is granted again.
    next.grant += 1;
    log("Zyno: the desktop shares " + std::to_string(next.streams.size()) + " screen(s)" +
        (next.grantedInput() ? " and input" : " without input"));
    setState(std::move(next));
  }

  void refuse(uint32_t response) {
    const Step step = step_;
    closeSession();
    // Response 1 is the user's refusal and is kept apart as cancelled; a 2, for instance, becomes
    // other.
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

  // Reached when no usable answer will come: the call could not be sent, came back as an error, or
  // its answer could not be read. If SelectSources fails, the session from CreateSession is
  // already open, so it is closed before the refusal is told.
  void fail(Step step, const std::string& why) {
    closeSession();
    log(std::string("Zyno: the desktop portal refused ") + stepName(step) + ": " + why);
    setPhase(PortalPhase::refused, PortalRefusal::other);
  }

  static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (!dbus::sentBy(m, kPortal)) return 0;
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    ZYNO_DCHECK_OWNED(self->thread_.owned());
    // Cleared by hand and not through closeSession(), which would send Close to a session that no
    // longer exists.
    self->sessionPath_.clear();
    // Drops a request still waiting too, because the desktop can close the session between two
    // steps; a late answer would otherwise carry on with an empty path.
    self->dropMatches();
    log("Zyno: the desktop ended the screen-sharing session; nothing is shared any more");
    self->setClosed();
    return 0;
  }

  void watchOwner() {
    // The bus itself sends this signal whenever a name changes hands; arg0 narrows it to the
    // portal's name, so other programs coming and going do not wake the thread.
    const std::string rule =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='") +
        kPortal + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &PortalSessionImpl::onOwnerChanged,
                         this) >= 0) {
      ownerMatch_.reset(slot);
    }
  }

  static int onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (!dbus::sentBy(m, "org.freedesktop.DBus")) return 0;
    auto* self = static_cast<PortalSessionImpl*>(userdata);
    ZYNO_DCHECK_OWNED(self->thread_.owned());
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    // An empty new owner means the name was lost. A change from nobody to ":1.9" is the portal
    // starting up, which ends nothing.
    if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0 || (to && *to)) return 0;
    const auto phase = self->current().phase;
    if (phase != PortalPhase::granted && phase != PortalPhase::asking) return 0;
    self->sessionPath_.clear();
    self->dropMatches();
    log("Zyno: the desktop portal went away; nothing is shared any more");
    self->setClosed();
    return 0;
  }

  // Leaves ownerMatch_ alone, as it belongs to the connection and not to one session.
  void dropMatches() {
    request_.cancel();
    thread_.retire(std::move(closedMatch_));
  }

  // Closes the portal's session (no answer awaited) and forgets it.
  void closeSession() {
    ZYNO_DCHECK_OWNED(thread_.owned());
    // Comes first, so that no Response or Closed of the old session can reach the state of the
    // next one.
    dropMatches();
    if (sessionPath_.empty() || !thread_.busAlive()) {
      sessionPath_.clear();
      return;
    }
    if (MessagePtr m = newCall(bus_.get(), kSession, "Close", sessionPath_.c_str())) {
      sd_bus_message_set_expect_reply(m.get(), 0);
      sd_bus_send(bus_.get(), m.get(), nullptr);
      // The destructor runs this just before the thread ends, when no later turn of the bus loop
      // may be left to send the message.
      sd_bus_flush(bus_.get());
    }
    sessionPath_.clear();
  }

  void notify(const char* method, PortalInputCalls::Append arguments,
              PortalInputCalls::Append options = {}) {
    ZYNO_DCHECK_NOT_OWNED(thread_.owned());
    // The method pointer is kept and not its text, so callers must pass a string that outlives the
    // post; the ones here are literals.
    thread_.post([this, method, arguments = std::move(arguments), options = std::move(options)] {
      // Checked when the closure runs, not when it is posted, as the session may end in between.
      // Input without a granted session is dropped silently.
      if (hasGrantedSession()) input_.call(sessionPath_, method, arguments, options);
    });
  }

  PortalRestoreToken restoreToken_;
  dbus::BusPtr bus_;

  // Guards state_ and keeps the adding and telling of observers in step with its changes.
  mutable std::mutex mutex_;
  PortalState state_;
  QueuedObserverList<const PortalState&> observers_;

  std::atomic<uint32_t> sourceTypes_{0};
  std::atomic<bool> sourceTypesKnown_{false};
  std::atomic<bool> wantsVirtual_{false};

  // The thread's own.
  uint32_t remoteDesktopVersion_ = 0;
  uint32_t cursorModes_ = 0;
  uint64_t sessions_ = 0;
  Step step_ = Step::createSession;
  // Empty while there is no session; set by the CreateSession answer and cleared whenever the
  // session ends.
  std::string sessionPath_;
  SlotPtr closedMatch_;
  SlotPtr ownerMatch_;

  // They only keep a reference to the thread, which is made last so that
  // it starts once everything it touches is made; it stops in the
  // destructor, before any of it goes.
  PortalRequest request_;
  PortalInputCalls input_;
  PortalThread thread_;
};

int PortalSessionImpl::openPipeWireRemote() {
  // Waiting on the thread from the thread itself would never end.
  ZYNO_DCHECK_NOT_OWNED(thread_.owned());
  // Shared with the thread, which may answer after the caller gave up.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int> fd;
    // Set by the caller on timeout. It decides who owns a late descriptor: the portal thread
    // closes it if this is set, otherwise it goes to the caller.
    bool abandoned = false;
  };
  auto answer = std::make_shared<Answer>();
  thread_.post([this, answer] {
    int fd = -1;
    MessagePtr m;
    // The grant is checked on the portal thread, where it cannot change before the call is sent.
    // Without one, fd stays -1 and the caller is answered at once.
    if (hasGrantedSession() && (m = newCall(bus_.get(), kScreenCast, "OpenPipeWireRemote"))) {
      sd_bus_message* raw = nullptr;
      dbus::BusError error;
      sd_bus_message_append(m.get(), "oa{sv}", sessionPath_.c_str(), 0);
      const int r = sd_bus_call(bus_.get(), m.get(), kOpenRemoteTimeoutUsec, error.get(), &raw);
      const MessagePtr reply(raw);
      if (r >= 0) {
        fd = dbus::readFd(reply.get());
      } else {
        log(std::string("Zyno: the desktop portal gave no PipeWire connection (") +
            (error.get()->message ? error.get()->message : "no answer") + ")");
      }
    }
    std::lock_guard lock(answer->mutex);
    if (answer->abandoned) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // Stored even when it is -1, so a failure wakes the caller right away instead of letting it
    // wait out the timeout.
    answer->fd = fd;
    answer->done.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  // The predicate covers early wake-ups and an answer that came before the wait began.
  if (!answer->done.wait_for(lock, std::chrono::microseconds(kOpenRemoteTimeoutUsec + 1'000'000),
                             [&] { return answer->fd.has_value(); })) {
    // The lock is held again here, so the thread has either stored its answer already or will see
    // this flag; no descriptor falls between the two.
    answer->abandoned = true;
    return -1;
  }
  // May be -1 when the portal refused; any other value is the caller's to close.
  return *answer->fd;
}

}  // namespace

// Uses a connection of its own that lasts only for this call, and creates no session, so the user
// is not asked anything. A portal that can share single windows but no monitors counts as
// unavailable.
bool PortalSession::available(const std::string& busAddress) {
  int r = 0;
  dbus::BusPtr bus = dbus::openBusAt(busAddress, &r);
  if (!bus) return false;
  constexpr uint64_t timeout = 5'000'000;
  const PortalOffer offer = readOffer(bus.get(), timeout);
  return offer.version && offer.sourceTypes && (*offer.sourceTypes & portalMonitorSource);
}

std::shared_ptr<PortalSession> PortalSession::create(DefaultsStore& defaults,
                                                     const std::string& busAddress) {
  int r = 0;
  dbus::BusPtr bus = dbus::openBusAt(busAddress, &r);
  if (!bus) {
    // r holds a negative errno, so -2 becomes error code 2 with its text. Only an unreachable bus
    // throws; a missing portal shows later, as a refused phase once a request starts.
    throw Error("portal", -r,
                std::string("the session bus cannot be reached: ") + std::strerror(-r));
  }
  return std::make_shared<PortalSessionImpl>(defaults, std::move(bus));
}

}  // namespace zyno
