// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EventPoster on a wlroots compositor: the virtual-pointer protocol for the
// pointer (absolute moves over the whole output layout, buttons by evdev
// code, pixel scrolling as a continuous axis) and the virtual-keyboard
// protocol for keys, with a connection of its own. Keys are pressed by the
// physical key (evdev code) under the keyboard map this poster announces (the
// XKB_DEFAULT_* layout, else "us"); the virtual keyboard reports no modifier
// state of its own, so the poster sends the client's modifiers with each key.
// Text is typed with the key of that map that makes each code point, or, for
// a code point none makes, under a map with a spare key bound to its keysym
// for the press, after which the usual map is announced again.
//
// The compositor tells no client where the pointer is: pointerLocation() is
// where this poster last put it.
//
// One caller at a time (the session's queue), but pointerLocation() on any
// thread; the destructor may run on any thread once calls have stopped.

#include <memory>
#include <string>

#include "platform/EventPoster.h"

namespace zyno {

class WlrEventPoster final : public EventPoster {
 public:
  // Connects to `socket` (empty: $WAYLAND_DISPLAY). Throws zyno::Error
  // (domain "Wayland": cannotConnect, noVirtualInput, noKeymap).
  static std::shared_ptr<WlrEventPoster> create(const std::string& socket);
  ~WlrEventPoster() override;
  WlrEventPoster(const WlrEventPoster&) = delete;
  WlrEventPoster& operator=(const WlrEventPoster&) = delete;

  std::optional<Point> pointerLocation() override;
  void mouseMoved(Point to, std::optional<MouseButton> dragging) override;
  void mouseButton(MouseButton button, bool down, int clickCount) override;
  void scrollPixels(int32_t dx, int32_t dy) override;
  void key(uint16_t keyCode, bool down, ModifierKeys modifiers) override;
  void text(std::u16string_view text) override;

 private:
  struct Impl;
  explicit WlrEventPoster(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
