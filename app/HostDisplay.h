// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop the host serves, chosen once at start from the session:
//  - a Wayland session (WAYLAND_DISPLAY names a socket, or XDG_SESSION_TYPE
//    is "wayland") is served through its compositor's own protocols where it
//    offers wlr-screencopy and the virtual pointer and keyboard (sway and
//    other wlroots desktops), else through the desktop portal's screen cast
//    and remote desktop (GNOME, KDE Plasma). Its X display, when it has one,
//    is XWayland's, whose root shows none of the Wayland windows: it is used
//    only for Qt (the tray, the clipboard, which the compositor bridges),
//    never captured. A Wayland desktop with neither is refused, not served
//    black.
//  - otherwise the X display: $DISPLAY when it answers, else a private Xvfb
//    started for this run (a machine without a desktop can still be paired
//    and watched).
// Made on the main thread before any other thread exists.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/x11/PrivateXServer.h"

namespace zyno {

enum class DisplayBackend { x11, wlroots, portal };

// The variables that tell the session; unset and empty are the same.
struct SessionEnv {
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string xDisplay;        // DISPLAY
  static SessionEnv current();
};

// What start-up does with a session.
struct BackendChoice {
  enum class Kind {
    x11,      // the X display (or a private one when there is none)
    wlroots,  // the Wayland compositor at `waylandSocket`
    portal,   // the desktop portal of the compositor at `waylandSocket`
    refused,  // a Wayland session the host cannot serve; `reason` says why
  };
  Kind kind = Kind::x11;
  std::string waylandSocket;
  std::string reason;
  bool operator==(const BackendChoice&) const = default;
};

// Whether the compositor at a socket offers what the wlroots backend needs.
using WlrProbe = std::function<bool(const std::string& socket)>;
// Whether the session bus offers the portal's screen cast and remote desktop.
using PortalProbe = std::function<bool()>;
// The choice for `env`; the probes are asked only in a Wayland session, the
// portal only when the compositor has no wlroots protocols.
BackendChoice chooseBackend(const SessionEnv& env, const WlrProbe& wlroots,
                            const PortalProbe& portal);

struct HostDisplay {
  DisplayBackend backend = DisplayBackend::x11;
  // The X display: the one everything captures, injects into and watches on
  // X11; on Wayland XWayland's (for Qt only), or empty.
  std::string name;
  std::string waylandSocket;                      // Wayland: the compositor's socket
  std::unique_ptr<PrivateXServer> privateServer;  // set when we started one

  // Throws zyno::Error when a Wayland session cannot be served, or there is
  // no display and Xvfb cannot start.
  static HostDisplay open();

  // A person's desktop: the host shows its tray (without one, its panel
  // window) and is the session's one host.
  bool isDesktop() const;
  // Qt's platform plugin: "xcb" on an X display, "offscreen" on a Wayland
  // desktop with no XWayland (Qt here has no Wayland plugin).
  const char* qtPlatform() const;
};

}  // namespace zyno
