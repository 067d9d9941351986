// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GNOME's screen sharing with the person's choice between the desktop
// portal (asks at the computer's screen) and mutter's direct session (asks
// nobody: the pairing key is the only gate, as on X11). It stands behind the
// portal session's interface, so the displays, capture, input, cursor and
// virtual display follow whichever is in use.
//
// The portal is used while the switch is off, where mutter offers no usable
// session (missing, of an unknown version), and after mutter refused the
// call; one log line says why. The direct session opens while a device is
// admitted (setViewing) and closes when the last one leaves, so GNOME's
// "Stop Screen Sharing" in the top bar tells the truth. A stop from there is
// the person's refusal: observeStops() tells it, and no direct session opens
// again until allowAgain() ("Allow" at the computer) or the next run.
//
// Threads: like PortalSession, any thread; `queue` (the main queue) hears
// the two sessions and must outlive this. setDirect, setViewing and
// allowAgain on `queue`. waitForGrant() blocks (tasks only).

#include <chrono>
#include <memory>

#include "base/SerialQueue.h"
#include "platform/linux/mutter/MutterSession.h"

namespace zyno {

class DirectSharingSession : public PortalSession {
 public:
  // `mutter` null where `offer` says mutter cannot be used. Starts nothing.
  static std::shared_ptr<DirectSharingSession> create(std::shared_ptr<PortalSession> portal,
                                                      std::shared_ptr<MutterSession> mutter,
                                                      const MutterOffer& offer, bool direct,
                                                      SerialQueue& queue);

  // Whether the direct session can be chosen at all (the switch is shown).
  virtual bool offersDirect() const = 0;
  // The direct session is the one in use (the switch on, mutter usable, and
  // mutter did not refuse it).
  virtual bool usingDirect() const = 0;
  // The person's switch.
  virtual void setDirect(bool on) = 0;
  // A device is admitted (true), or the last one left (false).
  virtual void setViewing(bool viewing) = 0;
  // Whether the person stopped the direct session at the computer.
  virtual bool stoppedOnComputer() const = 0;
  // "Allow" after such a stop: opens it again while a device views.
  virtual void allowAgain() = 0;
  // Tells `onStop` on `queue` each time the person stops the direct
  // session at the computer, until the token goes.
  [[nodiscard]] virtual ObserverToken observeStops(SerialQueue& queue,
                                                   std::function<void()> onStop) = 0;
  // While the direct session is in use, wanted and opening: waits up to
  // `limit` for it to be granted. True when the state is granted on return.
  virtual bool waitForGrant(std::chrono::milliseconds limit) = 0;
};

}  // namespace zyno
