// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one screen-cast + remote-desktop session of the desktop portal
// (org.freedesktop.portal.RemoteDesktop with ScreenCast sources), held for
// the host's whole life so the user answers one dialog and devices connect
// and reconnect without a new one.
//
// The request runs on a thread of the session's own with its own sd-bus
// connection: CreateSession, SelectDevices (keyboard and pointer),
// ScreenCast.SelectSources (monitors, and the virtual source type while a
// virtual display is wanted), Start. Each Request's Response signal is
// subscribed before the call that makes it. No call waits for the user's
// answer: start() returns at once and the answer arrives as a state change.
// Where the portal persists remote-desktop sessions (its RemoteDesktop
// interface at version 2 or later), the session asks to persist until
// revoked and keeps the restore token in the defaults store, so a later
// start needs no answer; older portals (1.16) ask once per start.
//
// Threads: every call from any thread but the session's own (checked in
// debug builds); observers run on the queue they give. openPipeWireRemote()
// waits for the portal's answer (a quick call, no dialog); the rest never
// block.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"
#include "platform/DefaultsStore.h"

namespace zyno {

// The defaults key of the restore token.
inline constexpr const char* portalRestoreTokenKey = "portalRestoreToken";

// Bits of the portal's device and source types.
inline constexpr uint32_t portalKeyboard = 1;
inline constexpr uint32_t portalPointer = 2;
inline constexpr uint32_t portalMonitorSource = 1;
inline constexpr uint32_t portalVirtualSource = 4;
inline constexpr uint32_t portalCursorEmbedded = 2;
inline constexpr uint32_t portalCursorMetadata = 4;

// One stream of a granted session: a PipeWire node and where it sits.
struct PortalStream {
  uint32_t nodeId = 0;
  std::string id;  // the portal's stable stream id, where it gives one
  bool hasPosition = false;
  int x = 0;  // logical position and size in the compositor's layout
  int y = 0;
  int width = 0;
  int height = 0;
  uint32_t sourceType = portalMonitorSource;
  bool operator==(const PortalStream&) const = default;
};

enum class PortalPhase {
  idle,     // nothing asked yet (or asked to ask again)
  asking,   // a request is running; the user may be looking at a dialog
  granted,  // started: `streams` and `devices` hold what was granted
  refused,  // the user cancelled (refusal cancelled) or the portal said no (other)
  closed,   // the desktop ended the session: nothing is granted any more
};
enum class PortalRefusal { none, cancelled, other };

struct PortalState {
  PortalPhase phase = PortalPhase::idle;
  PortalRefusal refusal = PortalRefusal::none;
  std::vector<PortalStream> streams;
  uint32_t devices = 0;  // portalKeyboard | portalPointer as granted
  // Counts the grants so far: a new one means new streams even where they
  // look like the last ones.
  uint64_t grant = 0;
  bool operator==(const PortalState&) const = default;

  // This state moved to `phase`: outside a grant nothing stays granted.
  PortalState movedTo(PortalPhase to, PortalRefusal why) const {
    PortalState next = *this;
    next.phase = to;
    next.refusal = why;
    if (to != PortalPhase::granted) {
      next.streams.clear();
      next.devices = 0;
    }
    return next;
  }

  // Granted, refused or ended: the portal (or the user) has said.
  bool answered() const {
    return phase == PortalPhase::granted || phase == PortalPhase::refused ||
           phase == PortalPhase::closed;
  }
  bool grantedScreen() const { return phase == PortalPhase::granted && !streams.empty(); }
  bool grantedInput() const {
    return phase == PortalPhase::granted &&
           (devices & (portalKeyboard | portalPointer)) == (portalKeyboard | portalPointer);
  }
};

class PortalSession {
 public:
  // `busAddress` empty: the user's session bus. `defaults` keeps the restore
  // token and must outlive the session. Throws zyno::Error (domain "portal")
  // when the bus cannot be reached. Asks nothing until start().
  static std::shared_ptr<PortalSession> create(DefaultsStore& defaults,
                                               const std::string& busAddress = {});
  // Whether the bus (empty: the user's session bus) has a portal that offers
  // remote desktop with screen-cast sources. May start the portal through
  // D-Bus activation; waits a few seconds at most. Any thread.
  static bool available(const std::string& busAddress = {});
  // Closes the portal session and ends the thread.
  virtual ~PortalSession() = default;

  // Starts the request unless one is running or granted.
  virtual void start() = 0;
  // Closes the session, if any, and asks again (the next request also asks
  // for the virtual source type when `wantsVirtual`).
  virtual void restart(bool wantsVirtual) = 0;
  // Deletes the saved restore token, closes the session and asks again.
  virtual void forgetGrant() = 0;
  virtual PortalState state() const = 0;
  // What the portal offers, read when the first request started (0 before).
  virtual uint32_t availableSourceTypes() const = 0;
  // Whether availableSourceTypes() is the portal's answer: from the first
  // request that read it on. Set before the state that request moves to is
  // told, so an observer told of that state finds it set.
  virtual bool sourceTypesKnown() const = 0;
  virtual bool wantsVirtual() const = 0;

  // Tells `onChange` the state now and after every change, on `queue`,
  // until the token goes (see QueuedObserverList for the guarantees).
  [[nodiscard]] virtual ObserverToken observe(SerialQueue& queue,
                                              std::function<void(const PortalState&)> onChange) = 0;

  // A new connection to PipeWire that sees the granted streams' nodes (the
  // caller owns it), or -1 when nothing is granted or the portal refused.
  // Waits up to a few seconds for the portal.
  virtual int openPipeWireRemote() = 0;

  // Input on the granted session; dropped while no input is granted.
  // Coordinates are in the logical space of the stream `nodeId`.
  virtual void notifyPointerMotionAbsolute(uint32_t nodeId, double x, double y) = 0;
  virtual void notifyPointerButton(int32_t evdevButton, bool pressed) = 0;
  virtual void notifyPointerAxis(double dx, double dy, bool finish) = 0;
  // axis 0: vertical, 1: horizontal.
  virtual void notifyPointerAxisDiscrete(uint32_t axis, int32_t steps) = 0;
  virtual void notifyKeyboardKeycode(int32_t evdevCode, bool pressed) = 0;
  virtual void notifyKeyboardKeysym(int32_t keysym, bool pressed) = 0;
};

}  // namespace zyno
