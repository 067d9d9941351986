// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PrivacyAccess on the portal path: capture is granted when the session
// started with screens, events when it started with keyboard and pointer.
// Asking starts the portal's request again when none is running or granted;
// it never waits for the user, so it answers what is granted now. The grant
// may be kept for later runs (the restore token), which forgetGrant() drops
// before it asks again.
//
// Threads: main thread.

#include <memory>

#include "platform/PrivacyAccess.h"
#include "platform/linux/portal/PortalSession.h"

namespace zyno {

class PortalPrivacyAccess final : public PrivacyAccess {
 public:
  explicit PortalPrivacyAccess(std::shared_ptr<PortalSession> session)
      : session_(std::move(session)) {}
  bool canCapture() override { return session_->state().grantedScreen(); }
  bool canPostEvents() override { return session_->state().grantedInput(); }
  bool requestCapture() override {
    ask(canCapture());
    return canCapture();
  }
  bool requestPostEvents() override {
    ask(canPostEvents());
    return canPostEvents();
  }
  bool keepsGrants() override { return true; }
  void forgetGrant() override { session_->forgetGrant(); }

 private:
  // start() itself does nothing while a request runs or is granted; a grant
  // without what is asked for is asked for again.
  void ask(bool granted) {
    if (granted) return;
    if (session_->state().phase == PortalPhase::granted) {
      session_->restart(session_->wantsVirtual());
    } else {
      session_->start();
    }
  }

  std::shared_ptr<PortalSession> session_;
};

}  // namespace zyno
