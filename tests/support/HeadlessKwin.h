// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// KDE Plasma's Wayland stack of a test's own: `kwin_wayland --virtual` on its
// own PipeWire session (daemon, WirePlumber and private session bus, see
// PipeWireSession), the real xdg-desktop-portal frontend with
// xdg-desktop-portal-kde as its only backend (XDG_CURRENT_DESKTOP=KDE), all
// in that session's runtime folder. No GPU here: kwin composites with Mesa's
// llvmpipe, which it finds by itself, but its virtual backend (5.27) never
// reports a rendered frame to its screen casts, so a cast of its screen
// carries cursor metadata only; kwin's screenshots show the screen instead.
// Stopped by their process ids; they also die with the test process.
//
// What Plasma's shell would show of the portal (its notifications) goes to
// a notification server of the test's own on the same bus, which records
// them. The test process itself is let into kwin's restricted screenshot
// interface by a desktop entry naming its executable, as Plasma's own
// screenshot tool is.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/RgbaImage.h"
#include "tests/support/PipeWireSession.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

class HeadlessKwin {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    // A rootless XWayland beside, as Plasma sessions have it.
    bool xwayland = false;
  };
  // Starts PipeWire, kwin (waiting up to 20 s for its Wayland socket, its
  // screenshot service and, when asked for, XWayland's display), the
  // portal backend and the frontend. Throws std::runtime_error with what
  // failed to start and what it printed.
  explicit HeadlessKwin(Options options);
  HeadlessKwin() : HeadlessKwin(Options{}) {}
  ~HeadlessKwin();
  HeadlessKwin(const HeadlessKwin&) = delete;
  HeadlessKwin& operator=(const HeadlessKwin&) = delete;

  // The Wayland socket's absolute path.
  std::string socket() const;
  // XWayland's display (":1"), empty without one.
  const std::string& xDisplay() const { return xDisplay_; }
  // What a client of this desktop needs: WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
  // the session bus, PipeWire, DISPLAY when XWayland runs, and KDE as the
  // current desktop.
  std::map<std::string, std::string> clientEnv() const;
  const PipeWireSession& pipewire() const { return *pipewire_; }
  std::string log() const;

  // The whole workspace as kwin composites it (org.kde.KWin.ScreenShot2),
  // within 10 s; nullopt when kwin refuses or fails (the reason in `why`).
  std::optional<RgbaImage> screenshot(std::string* why = nullptr) const;

  struct Notification {
    std::string appName, summary, body;
  };
  // How many remote desktop sessions the portal frontend has made.
  int remoteDesktopSessions() const;
  // Every notification sent so far, oldest first.
  std::vector<Notification> notifications() const;

 private:
  struct NotificationServer;
  std::unique_ptr<PipeWireSession> pipewire_;
  std::unique_ptr<NotificationServer> notifications_;
  TempDir programs_;
  std::unique_ptr<Child> kwin_;
  std::unique_ptr<Child> backend_;
  std::unique_ptr<Child> frontend_;
  std::string xDisplay_;
};

}  // namespace zyno::test
