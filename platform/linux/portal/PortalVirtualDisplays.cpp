// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalVirtualDisplays.h"

#include "base/Log.h"
#include "platform/linux/portal/PortalDisplays.h"

namespace zyno {

namespace {

class PortalVirtualDisplay final : public VirtualDisplay {
 public:
  explicit PortalVirtualDisplay(std::shared_ptr<PortalSession> session)
      : session_(std::move(session)) {
    session_->restart(true);
  }
  ~PortalVirtualDisplay() override { session_->restart(false); }

  DisplayID id() const override { return PortalDisplays::firstVirtualID(); }

  // Gone once a session ended, or came without it, after it had been shown.
  bool exists() override {
    const PortalState state = session_->state();
    bool listed = false;
    for (const auto& e : PortalDisplays::list(state)) listed = listed || e.id == id();
    if (listed) {
      seen_ = true;
      return true;
    }
    if (state.phase == PortalPhase::asking) return !seen_;
    // Nothing is open between two viewers of GNOME's direct session, which
    // records the virtual display again for the next one.
    return state.phase == PortalPhase::idle && session_->wantsVirtual();
  }

 private:
  std::shared_ptr<PortalSession> session_;
  bool seen_ = false;
};

}  // namespace

std::unique_ptr<VirtualDisplay> PortalVirtualDisplays::create(
    const std::string&, const std::vector<VirtualDisplayMode>&) {
  if (!ready()) {
    log("Zyno: this desktop's screen sharing has not said yet whether it offers a virtual "
        "display, so none is added");
    return nullptr;
  }
  // The portal picks the virtual monitor's size itself: the modes are not
  // the desktop's to take here.
  if (!(session_->availableSourceTypes() & portalVirtualSource)) {
    log("Zyno: this desktop's screen sharing offers no virtual display, so none is added");
    return nullptr;
  }
  return std::make_unique<PortalVirtualDisplay>(session_);
}

bool PortalVirtualDisplays::ready() { return session_->sourceTypesKnown(); }

ObserverToken PortalVirtualDisplays::observeReady(SerialQueue& queue,
                                                  std::function<void()> onReady) {
  // The session tells its state now and after each change, and the offer is
  // read before the state its request moves to: the first state told with
  // the offer known is the moment. Weakly held, so the session does not keep
  // itself alive through its own observer.
  auto told = std::make_shared<bool>(false);
  return session_->observe(queue, [weak = std::weak_ptr<PortalSession>(session_), told,
                                   onReady = std::move(onReady)](const PortalState&) {
    const auto session = weak.lock();
    if (*told || !session || !session->sourceTypesKnown()) return;
    *told = true;
    onReady();
  });
}

}  // namespace zyno
