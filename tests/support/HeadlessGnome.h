// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real GNOME desktop of a test's own, as a GNOME user's Wayland session
// has it: `gnome-shell --headless --wayland --virtual-monitor WxH` with
// XWayland (or `--no-x11`), its own PipeWire session (daemon, WirePlumber and
// private session bus, see PipeWireSession), a private system bus in
// DBUS_SYSTEM_BUS_ADDRESS (without one gnome-shell stops at start looking for
// logind; a bare bus is enough for it to come up), the real
// xdg-desktop-portal frontend with the real xdg-desktop-portal-gnome as its
// backend (picked by XDG_CURRENT_DESKTOP=GNOME from the installed portal
// files), and, when asked, an unlocked gnome-keyring as the Secret Service.
//
// Everything runs as root: gnome-shell 43 comes up so (only sway refuses),
// and the host, the portal and the test then reach each other's sockets and
// /proc entries as a single user's session does. Every program lives in the
// PipeWire session's runtime folder, with HOME and the XDG folders there and
// settings in memory, so the machine's and the user's own desktop are never
// touched. Stopped by process id; they also die with the test process.
//
// The test acts as the person at the screen: input() gives it a pointer and
// keyboard of mutter's own (an org.gnome.Mutter.RemoteDesktop session, which
// the portal's dialogs cannot tell from a real device), and screenshot() a
// picture of the whole screen, dialogs and all, from gnome-shell's Screenshot
// interface (which answers only allow-listed names: the test's connection
// owns org.gnome.Screenshot on the private bus for it).
//
// Threads: any one thread at a time.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/RgbaImage.h"
#include "tests/support/PipeWireSession.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

class HeadlessGnome {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
    bool xwayland = true;  // false: `--no-x11`, a session with no X display at all
    bool portal = true;    // the portal frontend and xdg-desktop-portal-gnome
    bool keyring = false;  // an unlocked gnome-keyring on the session bus
    // Desktop entries installed for the session (in its XDG_DATA_HOME)
    // before the shell starts, as a package installs them.
    std::vector<std::filesystem::path> applications;
    // Added to the shell's environment (a PATH where an entry's program is:
    // the shell ignores an entry whose Exec it cannot find).
    std::map<std::string, std::string> shellEnv;
    // Runs once the private system bus is up, before gnome-shell starts:
    // where a test puts its own logind (or other system service) on it.
    std::function<void(const PrivateBus& system)> beforeShell;
  };

  // Starts everything and waits (up to 30 s for the shell, 15 s for each of
  // the rest) until it serves. Throws std::runtime_error with the logs.
  explicit HeadlessGnome(Options options);
  HeadlessGnome() : HeadlessGnome(Options{}) {}
  ~HeadlessGnome();
  HeadlessGnome(const HeadlessGnome&) = delete;
  HeadlessGnome& operator=(const HeadlessGnome&) = delete;

  // The Wayland socket's absolute path.
  std::string socket() const;
  // XWayland's display (":N") and its authority file; empty with --no-x11.
  const std::string& display() const { return display_; }
  const std::string& xauthority() const { return xauthority_; }
  // What a program of this session needs: XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
  // DISPLAY and XAUTHORITY (empty with --no-x11), the buses, PipeWire,
  // XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP=GNOME.
  std::map<std::string, std::string> clientEnv() const;
  std::string sessionBus() const { return pipewire_->busAddress(); }
  std::string systemBus() const { return system_->address(); }
  const PipeWireSession& pipewire() const { return *pipewire_; }
  const std::filesystem::path& runtimeDir() const { return pipewire_->runtimeDir(); }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  std::string log() const;
  // The address of the IBus daemon gnome-shell started, from the file it
  // writes in the session's configuration folder; "" when none comes within
  // 15 s.
  std::string ibusAddress() const;

  // A person's pointer and keyboard on the virtual monitor. Coordinates are
  // the monitor's pixels; key codes are evdev codes (KEY_ENTER = 28).
  class Input {
   public:
    virtual ~Input() = default;
    virtual void moveTo(double x, double y) = 0;
    // Linux button codes: BTN_LEFT = 0x110.
    virtual void button(int code, bool pressed) = 0;
    virtual void key(uint32_t code, bool pressed) = 0;
    // Discrete wheel steps; axis 0 vertical, 1 horizontal.
    virtual void wheel(uint32_t axis, int steps) = 0;
    void click(double x, double y, int code = 0x110);
    void tap(uint32_t code);
  };
  // A RemoteDesktop session of mutter's own, started, with a screen cast of
  // the virtual monitor linked to it so absolute pointer positions have a
  // frame of reference. Throws std::runtime_error.
  std::unique_ptr<Input> input();

  // The whole screen as gnome-shell paints it, cursor left out; also written
  // to `saveAs` when one is given. Nothing when the shell refuses.
  std::optional<RgbaImage> screenshot(const std::filesystem::path& saveAs = {});

  // The middle of the box of `rgb` (within 2 levels, at least 8 px a side)
  // once two screenshots 200 ms apart agree on it, within 10 s: the shell
  // animates windows in, and a click on a moving one lands elsewhere. The
  // last picture goes to `saveAs`. Nothing when it never settles.
  std::optional<std::pair<int, int>> settledCentreOf(uint32_t rgb,
                                                     const std::filesystem::path& saveAs = {});

  // The windows the shell tracks and the program it matched each to, what
  // its overview and dock show them as (org.gnome.Shell.Introspect, which
  // answers only allow-listed names: the test's connection owns GTK's portal
  // backend's, which this session does not run). Empty when it refuses.
  struct Window {
    std::string title;
    std::string wmClass;   // X11 windows only
    std::string appId;     // "<desktop entry id>.desktop", or "window:N" for none
    bool focused = false;  // the one the keyboard goes to
  };
  std::vector<Window> windows();

 private:
  Options options_;
  std::unique_ptr<PipeWireSession> pipewire_;
  std::unique_ptr<PrivateBus> system_;
  std::unique_ptr<Child> keyring_;
  std::unique_ptr<Child> shell_;
  std::unique_ptr<Child> backend_;
  std::unique_ptr<Child> frontend_;
  std::string display_;
  std::string xauthority_;
};

}  // namespace zyno::test
