// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PrivacyAccess on X11, where neither capture nor input needs a grant: each
// check opens its own short connection to the display, so a server that has
// gone away reads as "not possible" rather than ending the process through a
// broken long-lived connection. Main thread (any thread would do).

#include <string>

#include "platform/PrivacyAccess.h"

namespace zyno {

class X11PrivacyAccess final : public PrivacyAccess {
 public:
  // `displayName` empty means $DISPLAY.
  explicit X11PrivacyAccess(std::string displayName) : displayName_(std::move(displayName)) {}

  // The display opens and one pixel of its root window can be read.
  bool canCapture() override;
  // The display opens and offers the XTEST extension.
  bool canPostEvents() override;
  // X11 grants nothing per program; asking re-checks.
  bool requestCapture() override { return canCapture(); }
  bool requestPostEvents() override { return canPostEvents(); }
  // The cause is the display or the server, the cure starting the host in
  // the desktop session or XTEST.
  PrivacyHelp captureHelp() const override;
  PrivacyHelp postEventsHelp() const override;

 private:
  std::string displayName_;
};

}  // namespace zyno
