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
  // A restored grant comes without a dialog, yet still a few bus round trips
  // after start; a refusal or a grant from the dialog whenever the user
  // answers.
  bool answered() override { return session_->state().answered(); }
  ObserverToken observeAnswers(SerialQueue& queue, std::function<void()> onAnswer) override {
    return session_->observe(queue, [onAnswer = std::move(onAnswer)](const PortalState& state) {
      if (state.answered()) onAnswer();
    });
  }

  // The desktop's own dialog grants both at once, so its answer is the cure
  // of either; the texts need no session.
  PrivacyHelp captureHelp() const override {
    return {
        "Almost there: on your computer, allow Zyno Vivador to share the screen in your "
        "desktop's screen-sharing request.",
        requestTitle, requestDetail};
  }
  PrivacyHelp postEventsHelp() const override {
    return {
        "To control your computer, allow remote control for Zyno Vivador in your desktop's "
        "screen-sharing request.",
        requestTitle, requestDetail};
  }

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

  static constexpr const char* requestTitle = "Answer your desktop's screen-sharing request";
  static constexpr const char* requestDetail =
      "Your desktop asks whether Zyno Vivador may share your screen and use the pointer and "
      "keyboard. Choose the screen and allow remote control in that dialog. If no dialog "
      "appears, the desktop refused the request; use \"Allow\" again to ask once more.";

  std::shared_ptr<PortalSession> session_;
};

}  // namespace zyno
