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
// What stands in the way of a missing permission, and its cure, differs with
// every desktop, so each backend words it and the layers above only pass it
// on: a device on sway must not be told about the X display.
//
// Threads: main thread.

#include <functional>
#include <string>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"

namespace zyno {

// What the user is told while a permission is missing.
struct PrivacyHelp {
  // One sentence for the device, sent when a stream starts without it.
  std::string notice;
  // What "Allow" shows when asking did not grant it: the cause, then the cure.
  std::string title;
  std::string detail;
  bool operator==(const PrivacyHelp&) const = default;
};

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

  // Whether the system has answered: a grant kept from an earlier run, the
  // user's grant or refusal, the end of a grant. Until then (at start, and
  // again while a new request runs) a missing permission means only that
  // nobody has said yet. Where the checks answer at once (X11, wlroots),
  // always true.
  virtual bool answered() { return true; }
  // Tells `onAnswer` on `queue` after the system answers, and maybe again
  // after later answers, until the token goes; never where answered() is
  // always true.
  [[nodiscard]] virtual ObserverToken observeAnswers(SerialQueue& /*queue*/,
                                                     std::function<void()> /*onAnswer*/) {
    return {};
  }

  // Sharing without an answer at the computer each time, where the desktop
  // offers a way (GNOME's direct session): the pairing key is then the only
  // gate, as on X11. The person's choice, kept by the backend; off unless
  // turned on, and never offered elsewhere.
  virtual bool offersDirectSharing() { return false; }
  virtual bool directSharing() { return false; }
  virtual void setDirectSharing(bool /*on*/) {}
  // A device is admitted (true), or the last one left (false): where access
  // is opened only while someone views, it opens and closes here.
  virtual void setViewing(bool /*viewing*/) {}
  // Tells `onStop` on `queue` when the person at the computer stops the
  // sharing while a device views, until the token goes; never where the
  // desktop gives no such stop.
  [[nodiscard]] virtual ObserverToken observeStops(SerialQueue& /*queue*/,
                                                   std::function<void()> /*onStop*/) {
    return {};
  }

  // Fixed texts of the backend: they ask the system nothing.
  virtual PrivacyHelp captureHelp() const = 0;
  virtual PrivacyHelp postEventsHelp() const = 0;
};

}  // namespace zyno
