// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PrivacyAccess on GNOME, where the person may choose to share without
// being asked (DirectSharingSession). While the direct session is in use,
// both grants stand whenever a device comes, so both read as granted until
// the person stops the sharing at the computer; "Allow" then allows it
// again. Otherwise it is the portal's (PortalPrivacyAccess).
//
// The switch is kept in the defaults store under directSharingKey.
//
// Threads: main thread.

#include <memory>

#include "base/Error.h"
#include "platform/DefaultsStore.h"
#include "platform/linux/mutter/DirectSharingSession.h"
#include "platform/linux/portal/PortalPrivacyAccess.h"

namespace zyno {

inline constexpr const char* directSharingKey = "directScreenSharing";

class DirectPrivacyAccess final : public PrivacyAccess {
 public:
  DirectPrivacyAccess(std::shared_ptr<DirectSharingSession> session, DefaultsStore& defaults)
      : session_(session), portal_(std::move(session)), defaults_(defaults) {}

  // The saved switch; off when never set.
  static bool saved(DefaultsStore& defaults) {
    return defaults.boolean(directSharingKey).value_or(false);
  }

  bool canCapture() override { return direct() ? !stopped() : portal_.canCapture(); }
  bool canPostEvents() override { return direct() ? !stopped() : portal_.canPostEvents(); }
  bool requestCapture() override {
    if (!direct()) return portal_.requestCapture();
    session_->allowAgain();
    return canCapture();
  }
  bool requestPostEvents() override {
    if (!direct()) return portal_.requestPostEvents();
    session_->allowAgain();
    return canPostEvents();
  }
  bool keepsGrants() override { return !direct(); }
  void forgetGrant() override { portal_.forgetGrant(); }
  bool answered() override { return direct() || portal_.answered(); }
  ObserverToken observeAnswers(SerialQueue& queue, std::function<void()> onAnswer) override {
    return portal_.observeAnswers(queue, std::move(onAnswer));
  }

  bool offersDirectSharing() override { return session_->offersDirect(); }
  bool directSharing() override { return saved(defaults_); }
  void setDirectSharing(bool on) override {
    try {
      defaults_.setBoolean(directSharingKey, on);
    } catch (const Error&) {
      // Kept for this run by the store; the switch still takes effect now.
    }
    session_->setDirect(on);
  }
  void setViewing(bool viewing) override { session_->setViewing(viewing); }
  ObserverToken observeStops(SerialQueue& queue, std::function<void()> onStop) override {
    return session_->observeStops(queue, std::move(onStop));
  }

  PrivacyHelp captureHelp() const override {
    return session_->stoppedOnComputer() ? stoppedHelp() : portal_.captureHelp();
  }
  PrivacyHelp postEventsHelp() const override {
    return session_->stoppedOnComputer() ? stoppedHelp() : portal_.postEventsHelp();
  }

  static PrivacyHelp stoppedHelp() {
    return {
        "Screen sharing was stopped on your computer. To share it again, choose \"Allow\" "
        "in Zyno Vivador on the computer.",
        "Screen sharing was stopped on this computer",
        "Someone chose \"Stop Screen Sharing\" on this computer, so devices see nothing "
        "until you allow it again. Use \"Allow\" to let paired devices share the screen "
        "again."};
  }

 private:
  bool direct() const { return session_->usingDirect(); }
  bool stopped() const { return session_->stoppedOnComputer(); }

  std::shared_ptr<DirectSharingSession> session_;
  PortalPrivacyAccess portal_;
  DefaultsStore& defaults_;
};

}  // namespace zyno
