// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A headless mutter of a test's own: `mutter --headless --wayland --no-x11
// --virtual-monitor WxH` on its own PipeWire session (daemon, WirePlumber and
// private session bus, see PipeWireSession), in that session's runtime
// folder. mutter runs as root here. Stopped by its process id; it also dies
// with the test process.
//
// Wayland clients connect with clientEnv(); screen casts of the virtual
// monitor come from mutter's own org.gnome.Mutter.ScreenCast on the private
// bus (what GNOME's portal backend asks for), and their nodes live on
// pipewire().socket().

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tests/support/PipeWireSession.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

class HeadlessMutter {
 public:
  // Starts PipeWire, then mutter, and waits up to 15 s for its Wayland
  // socket and its ScreenCast service. `fractionalScaling` turns on mutter's
  // scale-monitor-framebuffer, which offers fractional monitor scales.
  // Throws std::runtime_error.
  HeadlessMutter(int width = 1280, int height = 720, bool fractionalScaling = false);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // The Wayland socket's absolute path.
  std::string socket() const;
  // What a Wayland client of this mutter needs (WAYLAND_DISPLAY, XDG_RUNTIME_DIR).
  std::map<std::string, std::string> clientEnv() const;
  const PipeWireSession& pipewire() const { return *pipewire_; }
  std::string log() const;

  // One ScreenCast session recording the virtual monitor; it ends (and its
  // node goes away) when this is dropped.
  class ScreenCast {
   public:
    virtual ~ScreenCast() = default;
    // The node of the PipeWire stream mutter opened for the monitor.
    virtual uint32_t nodeId() const = 0;
    // Puts the pointer at (x, y) of the monitor's stream, in its logical
    // units; only for a cast recorded with a pointer.
    virtual void movePointer(double x, double y) = 0;
  };
  // CreateSession, RecordMonitor of the virtual monitor with
  // `cursorMode` (0 hidden, 1 drawn in, 2 as metadata), Start, and the
  // stream's PipeWireStreamAdded signal, within 10 s. `withPointer` makes it
  // the screen cast of a remote-desktop session, whose pointer the test
  // moves (mutter shows a cursor only once a pointer has moved). Throws
  // std::runtime_error.
  std::unique_ptr<ScreenCast> recordMonitor(uint32_t cursorMode = 1, bool withPointer = false);
  // Gives the virtual monitor (of `width` x `height` pixels) the scale
  // `scale`, one mutter offers for it (GetCurrentState lists them).
  void setScale(double scale, int width, int height);

 private:
  std::unique_ptr<PipeWireSession> pipewire_;
  std::unique_ptr<Child> mutter_;
};

}  // namespace zyno::test
