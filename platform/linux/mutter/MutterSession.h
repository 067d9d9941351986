// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A remote-desktop session opened directly with mutter (GNOME's compositor),
// as GNOME's own remote-desktop service opens one: org.gnome.Mutter.
// RemoteDesktop.CreateSession, a ScreenCast session linked to it by its
// "remote-desktop-session-id", RecordMonitor of the primary monitor with the
// cursor as metadata, Start, and the stream's PipeWireStreamAdded. mutter
// asks nobody: the session is granted as soon as its stream exists, and
// GNOME's top bar shows "Stop Screen Sharing" while it runs.
//
// It stands behind the portal session's interface, so the portal path's
// displays, capture, input, cursor and virtual display use it unchanged.
// Unlike the portal session it is opened for a viewer and closed again
// (stop()): the top bar then tells the truth. A Closed signal that nobody
// here asked for is the person at the computer stopping it, and reads as a
// refusal (PortalRefusal::cancelled); a call mutter refuses reads as
// PortalRefusal::other, logged once with mutter's words.
//
// The virtual display is a second stream, RecordVirtual. mutter 43 starts
// no stream recorded after Start and refuses a second screen cast of one
// remote-desktop session, so switching it opens the session again with the
// streams wanted: no dialog, but a new grant (the monitor's capture
// restarts once).
//
// Threads: like PortalSession, every call from any thread but the session's
// own; observers run on the queue they give.

#include <memory>
#include <string>

#include "platform/linux/portal/PortalSession.h"

namespace zyno {

// What mutter offers on a bus: both interfaces at versions whose calls are
// the ones used here, or why not.
struct MutterOffer {
  bool usable = false;
  int remoteDesktopVersion = 0;  // 0: not read
  int screenCastVersion = 0;
  std::string why;  // when not usable, for the one log line
};

class MutterSession : public PortalSession {
 public:
  // The versions of mutter 43, whose calls these are; later versions add
  // to the interfaces and keep these.
  static constexpr int minRemoteDesktopVersion = 1;
  static constexpr int minScreenCastVersion = 4;

  // Reads both Version properties, waiting a few seconds at most; any thread.
  // `busAddress` empty: the user's session bus.
  static MutterOffer probe(const std::string& busAddress = {});
  // The offer the versions make (pure, for the table of cases).
  static MutterOffer judge(int remoteDesktopVersion, int screenCastVersion);

  // `pipewireRemote`: the PipeWire socket the streams' nodes live on, an
  // absolute path or a name in the runtime folder; empty: PIPEWIRE_REMOTE,
  // else "pipewire-0". Throws zyno::Error (domain "mutter") when the bus
  // cannot be reached. Opens nothing until start().
  static std::shared_ptr<MutterSession> create(const std::string& busAddress = {},
                                               const std::string& pipewireRemote = {});

  // Closes the session as this side's own choice (the last viewer left):
  // back to idle, not a refusal. Nothing when none is open.
  virtual void stop() = 0;
};

}  // namespace zyno
