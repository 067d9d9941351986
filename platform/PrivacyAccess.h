// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the host may capture the screen and post input events, and asking
// for each. The requests are for the moment the user asks for access (the
// permissions view): a desktop that grants access per program may prompt
// there, while the checks never do.
//
// X11 grants nothing per program; asking re-checks: capture is possible when
// the display opens and can be read, events when the X server offers XTEST.
// There is no settings page to open, so the interface has no such call.
//
// Threads: main thread.

namespace zyno {

class PrivacyAccess {
 public:
  virtual ~PrivacyAccess() = default;
  virtual bool canCapture() = 0;     // never prompts
  virtual bool canPostEvents() = 0;  // never prompts
  // Asks for the permission where the system grants it; true when granted
  // now. On X11 the same as the check.
  virtual bool requestCapture() = 0;
  virtual bool requestPostEvents() = 0;

  // Whether the system keeps a grant for later runs that the user may want
  // to drop ("Already enabled?"). X11 keeps none.
  virtual bool keepsGrants() { return false; }
  // Drops the kept grant and asks again; nothing where none is kept.
  virtual void forgetGrant() {}
};

}  // namespace zyno
