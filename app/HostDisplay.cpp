// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HostDisplay.h"

#include <cstdlib>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/portal/PortalSession.h"
#include "platform/linux/wlroots/WlrPrivacyAccess.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

// Picks the desktop to serve from three environment variables, where an unset one reads as empty,
// and tries the X display before relying on it. SessionEnv::current takes the snapshot,
// chooseBackend turns it and two probes into a decision, and HostDisplay::open supplies the real
// probes and acts on the result. chooseBackend reads no environment itself, so it can be run with
// made-up values. An X display that does not answer leads to a private server in an X session, but
// on Wayland only leaves Qt without one.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

SessionEnv SessionEnv::current() {
  // Filled by position in the order of the struct's fields; all three are strings, so a swap would
  // still compile.
  return {variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"), variable("DISPLAY")};
}

BackendChoice chooseBackend(const SessionEnv& env, const WlrProbe& wlroots,
                            const PortalProbe& portal) {
  // Either sign is enough, and DISPLAY has no say: type "wayland" with no WAYLAND_DISPLAY goes on
  // with socket "wayland-0".
  const bool wayland = !env.waylandDisplay.empty() || env.sessionType == "wayland";
  if (!wayland) return {BackendChoice::Kind::x11, "", ""};
  // libwayland's own default when the variable is unset.
  const std::string socket = env.waylandDisplay.empty() ? "wayland-0" : env.waylandDisplay;
  if (wlroots(socket)) return {BackendChoice::Kind::wlroots, socket, ""};
  if (portal()) return {BackendChoice::Kind::portal, socket, ""};
  // Never the X display: in a Wayland session it is XWayland's, whose root
  // is black.
  return {BackendChoice::Kind::refused, socket,
          "this Wayland desktop (" + socket +
              ") offers neither screen copy with virtual input nor a desktop portal with "
              "screen cast and remote desktop"};
}

HostDisplay HostDisplay::open() {
  const SessionEnv env = SessionEnv::current();
  const BackendChoice choice = chooseBackend(
      env,
      [](const std::string& socket) {
        WlrPrivacyAccess access(socket);
        return access.canCapture() && access.canPostEvents();
      },
      [] { return PortalSession::available(); });
  if (choice.kind == BackendChoice::Kind::refused) {
    throw Error("Wayland", 2, "cannot serve " + choice.reason);
  }
  if (choice.kind == BackendChoice::Kind::wlroots || choice.kind == BackendChoice::Kind::portal) {
    const bool wlroots = choice.kind == BackendChoice::Kind::wlroots;
    log("Zyno: serving the Wayland desktop " + choice.waylandSocket +
        (wlroots ? "" : " through its desktop portal"));
    // Qt ends the process when its X display does not answer.
    std::string xwayland;
    if (env.xDisplay.empty()) {
      // Qt here draws only on X, so a person would see nothing of the host.
      log("Zyno: this Wayland desktop has no XWayland; no tray and no windows");
    } else {
      try {
        x11::openDisplay(env.xDisplay);
        // Reached only when the trial open did not throw; otherwise the name stays empty and
        // qtPlatform() answers "offscreen".
        xwayland = env.xDisplay;
      } catch (const Error&) {
        log("Zyno: cannot reach XWayland's display " + env.xDisplay + "; no tray");
      }
    }
    return HostDisplay{wlroots ? DisplayBackend::wlroots : DisplayBackend::portal, xwayland,
                       choice.waylandSocket, nullptr};
  }
  if (!env.xDisplay.empty()) {
    try {
      x11::openDisplay(env.xDisplay);
      return HostDisplay{DisplayBackend::x11, env.xDisplay, "", nullptr};
    } catch (const Error&) {
      log("Zyno: cannot reach X display " + env.xDisplay + "; starting a private one");
    }
  }
  auto server = PrivateXServer::start();
  // Copied before the server is moved into the result, after which `server` is null.
  std::string name = server->display();
  log("Zyno: serving the private X display " + name);
  return HostDisplay{DisplayBackend::x11, name, "", std::move(server)};
}

bool HostDisplay::isDesktop() const {
  // On Wayland an empty name means no XWayland, hence no tray or panel, so it does not count as a
  // desktop.
  if (backend != DisplayBackend::x11) return !name.empty();
  return !privateServer;
}

const char* HostDisplay::qtPlatform() const { return name.empty() ? "offscreen" : "xcb"; }

}  // namespace zyno
