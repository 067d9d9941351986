// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PrivacyAccess on a wlroots compositor: it grants nothing per program, so
// capture is possible when the compositor offers wlr-screencopy with shared
// memory, events when it offers the virtual pointer and keyboard; asking
// checks again.
//
// Threads: main thread.

#include <string>

#include "platform/PrivacyAccess.h"

namespace zyno {

class WlrPrivacyAccess final : public PrivacyAccess {
 public:
  // `socket` empty means $WAYLAND_DISPLAY; connects anew for every check.
  explicit WlrPrivacyAccess(std::string socket) : socket_(std::move(socket)) {}
  bool canCapture() override;
  bool canPostEvents() override;
  bool requestCapture() override { return canCapture(); }
  bool requestPostEvents() override { return canPostEvents(); }
  // The cause is what the compositor lacks, the cure a session on one that
  // offers it.
  PrivacyHelp captureHelp() const override;
  PrivacyHelp postEventsHelp() const override;

 private:
  std::string socket_;
};

}  // namespace zyno
