// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/mutter/DirectSharingSession.h"

#include <condition_variable>
#include <mutex>

#include "base/Log.h"
#include "base/QueuedObserverList.h"

namespace zyno {

namespace {

// Puts the portal's and mutter's sessions behind one PortalSession and publishes the state of
// whichever is in use. Both report on queue_; the latest state of each is stored, and
// recomputeLocked() picks one, renumbers its grant and tells the observers and blocked waiters.
// The switch, viewing, stop and refusal flags that decide the choice share one mutex. Methods
// decide under that lock and call the two sessions after releasing it. watch() must follow
// construction, or no state ever arrives.
enum class Source { none, portal, direct };

class DirectSharingSessionImpl final
    : public DirectSharingSession,
      public std::enable_shared_from_this<DirectSharingSessionImpl> {
 public:
  DirectSharingSessionImpl(std::shared_ptr<PortalSession> portal,
                           std::shared_ptr<MutterSession> mutter, MutterOffer offer, bool direct,
                           SerialQueue& queue)
      : portal_(std::move(portal)),
        mutter_(std::move(mutter)),
        offer_(std::move(offer)),
        queue_(queue),
        direct_(direct) {
    // Reads the member offer_, since the parameter of nearly the same name has been moved from by
    // now.
    if (!mutter_) {
      log("Zyno: screen sharing asks through the desktop portal (" + offer_.why + ")");
    } else if (!direct) {
      log("Zyno: screen sharing asks through the desktop portal (sharing without asking is off)");
    } else {
      log("Zyno: screen sharing opens GNOME's direct session while a device is connected, "
          "without asking");
    }
  }

  // After construction, so the callbacks may hold a weak pointer.
  void watch() {
    // shared_from_this() throws until a shared_ptr owns the object, so the constructor cannot do
    // this. A callback that runs after the last owner has gone fails to lock and does nothing.
    std::weak_ptr<DirectSharingSessionImpl> weak = shared_from_this();
    portalWatch_ = portal_->observe(queue_, [weak](const PortalState& s) {
      if (auto self = weak.lock()) self->portalChanged(s);
    });
    if (mutter_) {
      mutterWatch_ = mutter_->observe(queue_, [weak](const PortalState& s) {
        if (auto self = weak.lock()) self->mutterChanged(s);
      });
    }
  }

  bool offersDirect() const override { return mutter_ != nullptr; }
  bool usingDirect() const override {
    std::lock_guard lock(mutex_);
    return usingDirectLocked();
  }
  bool stoppedOnComputer() const override {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  void setDirect(bool on) override {
    bool open = false, close = false, startPortal = false;
    {
      std::lock_guard lock(mutex_);
      if (direct_ == on) return;
      direct_ = on;
      if (!mutter_) return;
      // Changing the switch gives the direct session a fresh chance: an earlier refusal or stop no
      // longer counts.
      refused_ = false;
      stopped_ = false;
      if (on) {
        // With no device viewing nothing opens yet; the next setViewing(true) does it.
        open = viewing_;
      } else {
        close = true;
        startPortal = true;
      }
      recomputeLocked();
    }
    log(on ? "Zyno: sharing without asking is on: GNOME's direct session is used while a "
             "device is connected"
           : "Zyno: sharing without asking is off: screen sharing asks through the desktop "
             "portal");
    if (open) mutter_->start();
    if (close) mutter_->stop();
    if (startPortal) portal_->start();
  }

  void setViewing(bool viewing) override {
    bool direct = false;
    {
      std::lock_guard lock(mutex_);
      if (viewing_ == viewing) return;
      // Recorded even when the direct session is not in use or was stopped, because setDirect()
      // and allowAgain() read it later to decide whether to open.
      viewing_ = viewing;
      direct = usingDirectLocked() && !stopped_;
    }
    if (!direct) return;
    if (viewing) {
      mutter_->start();
    } else {
      mutter_->stop();
    }
  }

  void allowAgain() override {
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) return;
      stopped_ = false;
      open = viewing_ && usingDirectLocked();
      recomputeLocked();
    }
    log("Zyno: direct screen sharing is allowed again at the computer");
    if (open) mutter_->start();
  }

  ObserverToken observeStops(SerialQueue& queue, std::function<void()> onStop) override {
    return stops_.add(queue, std::move(onStop));
  }

  bool waitForGrant(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    // The condition is checked before any waiting, so a call with a grant in place, or with the
    // portal in use, returns at once. Only the remaining phases of the direct session, such as
    // asking, keep the caller here.
    changed_.wait_for(lock, limit, [this] {
      if (state_.phase == PortalPhase::granted) return true;
      if (!usingDirectLocked() || stopped_) return true;
      return state_.phase == PortalPhase::refused || state_.phase == PortalPhase::closed;
    });
    // The phase decides, not how the wait ended: it also ends on a refusal, a stop or a change to
    // the portal.
    return state_.phase == PortalPhase::granted;
  }

  void start() override {
    // While the direct session is in use this does nothing: that one is opened by setViewing(),
    // allowAgain() or setDirect().
    if (!usingDirect()) portal_->start();
  }

  void restart(bool wantsVirtual) override {
    wantsVirtual_.store(wantsVirtual);
    // The direct session adds or removes its virtual stream without a dialog
    // (and keeps the wish for the next one it opens).
    if (mutter_) mutter_->restart(wantsVirtual);
    if (!usingDirect()) portal_->restart(wantsVirtual);
  }

  void forgetGrant() override {
    if (!usingDirect()) portal_->forgetGrant();
  }

  PortalState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  uint32_t availableSourceTypes() const override { return inUse().availableSourceTypes(); }
  bool sourceTypesKnown() const override { return inUse().sourceTypesKnown(); }
  bool wantsVirtual() const override { return wantsVirtual_.load(); }

  ObserverToken observe(SerialQueue& queue,
                        std::function<void(const PortalState&)> onChange) override {
    // Held across adding and telling, so no change can be published between the first state an
    // observer gets and the ones after it.
    std::lock_guard lock(mutex_);
    return observers_.addAndTell(queue, std::move(onChange), state_);
  }

  int openPipeWireRemote() override { return granted().openPipeWireRemote(); }
  void notifyPointerMotionAbsolute(uint32_t nodeId, double x, double y) override {
    granted().notifyPointerMotionAbsolute(nodeId, x, y);
  }
  void notifyPointerButton(int32_t evdevButton, bool pressed) override {
    granted().notifyPointerButton(evdevButton, pressed);
  }
  void notifyPointerAxis(double dx, double dy, bool finish) override {
    granted().notifyPointerAxis(dx, dy, finish);
  }
  void notifyPointerAxisDiscrete(uint32_t axis, int32_t steps) override {
    granted().notifyPointerAxisDiscrete(axis, steps);
  }
  void notifyKeyboardKeycode(int32_t evdevCode, bool pressed) override {
    granted().notifyKeyboardKeycode(evdevCode, pressed);
  }
  void notifyKeyboardKeysym(int32_t keysym, bool pressed) override {
    granted().notifyKeyboardKeysym(keysym, pressed);
  }

 private:
  // Needs mutex_ held. stopped_ is left out on purpose: after a stop the direct session still
  // counts as in use, so its refusal is what gets published and the portal does not step in with a
  // dialog.
  bool usingDirectLocked() const { return direct_ && mutter_ && !refused_; }

  PortalSession& inUse() const {
    std::lock_guard lock(mutex_);
    return usingDirectLocked() ? static_cast<PortalSession&>(*mutter_) : *portal_;
  }
  // The session whose grant the published state shows: input and PipeWire
  // go there even while a switch is on its way through the queue.
  PortalSession& granted() const {
    std::lock_guard lock(mutex_);
    // source_ moves only when a grant is published. After a switch, calls therefore keep going to
    // the session that granted last until the other one grants; before the first grant the session
    // in use gets them.
    if (source_ == Source::direct) return *mutter_;
    if (source_ == Source::portal) return *portal_;
    return usingDirectLocked() ? static_cast<PortalSession&>(*mutter_) : *portal_;
  }

  // --- queue_ ---

  void portalChanged(const PortalState& s) {
    std::lock_guard lock(mutex_);
    portalState_ = s;
    recomputeLocked();
  }

  void mutterChanged(const PortalState& s) {
    bool stoppedNow = false, fallBack = false;
    {
      std::lock_guard lock(mutex_);
      // Must be read before mutterState_ is overwritten. Only a move from asking or granted to
      // refused counts, so a refusal reported again changes no flag.
      const bool wasOpen =
          mutterState_.phase == PortalPhase::granted || mutterState_.phase == PortalPhase::asking;
      mutterState_ = s;
      if (usingDirectLocked() && wasOpen && s.phase == PortalPhase::refused) {
        // MutterSession reports cancelled when the desktop closes the session, and another refusal
        // when opening it fails. The first blocks the direct session until allowed again; the
        // second hands over to the portal until the switch is changed.
        if (s.refusal == PortalRefusal::cancelled) {
          stopped_ = stoppedNow = true;
        } else {
          refused_ = fallBack = true;
        }
      }
      recomputeLocked();
    }
    if (stoppedNow) {
      log("Zyno: screen sharing was stopped at the computer; no direct session opens until "
          "\"Allow\" in Zyno Vivador, or its next start");
      stops_.notify();
    }
    if (fallBack) {
      log("Zyno: GNOME refused the direct session, so screen sharing asks through the desktop "
          "portal");
      portal_->start();
    }
  }

  // The published state: the one in use, with a grant count of its own that
  // moves whenever the source or its grant does.
  void recomputeLocked() {
    const bool direct = usingDirectLocked();
    PortalState next = direct ? mutterState_ : portalState_;
    if (next.phase == PortalPhase::granted) {
      const Source source = direct ? Source::direct : Source::portal;
      // The two sessions count their grants separately, so equal numbers can mean different
      // grants. Say each has granted once: the portal's grant 1 is published as 1, a switch to
      // mutter's grant 1 gives 2, and switching back to the portal's unchanged grant 1 gives 3.
      if (source != source_ || next.grant != innerGrant_) {
        source_ = source;
        innerGrant_ = next.grant;
        ++grants_;
      }
    }
    // Set in every phase, so a session's own count never shows outside.
    next.grant = grants_;
    if (next == state_) return;
    state_ = std::move(next);
    // Called with mutex_ held, so changes are queued in the order they were computed.
    observers_.notify(state_);
    changed_.notify_all();
  }

  const std::shared_ptr<PortalSession> portal_;
  const std::shared_ptr<MutterSession> mutter_;
  const MutterOffer offer_;
  SerialQueue& queue_;
  std::atomic<bool> wantsVirtual_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool direct_ = false;
  bool viewing_ = false;
  bool stopped_ = false;
  bool refused_ = false;  // mutter refused the call: the portal stands in
  PortalState portalState_;
  PortalState mutterState_;
  PortalState state_;
  Source source_ = Source::none;
  uint64_t innerGrant_ = 0;
  uint64_t grants_ = 0;
  QueuedObserverList<const PortalState&> observers_;
  QueuedObserverList<> stops_;

  // Members are destroyed in reverse order, so these two watches go before the state their
  // callbacks write to.
  ObserverToken portalWatch_;
  ObserverToken mutterWatch_;
};

}  // namespace

std::shared_ptr<DirectSharingSession> DirectSharingSession::create(
    std::shared_ptr<PortalSession> portal, std::shared_ptr<MutterSession> mutter,
    const MutterOffer& offer, bool direct, SerialQueue& queue) {
  auto session = std::make_shared<DirectSharingSessionImpl>(std::move(portal), std::move(mutter),
                                                            offer, direct, queue);
  session->watch();
  return session;
}

}  // namespace zyno
