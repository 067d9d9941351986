// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EventPoster on the XTest extension, with an X connection of its own.
//
// Pointer moves go to absolute root coordinates; pixel scrolling adds up into
// wheel clicks (buttons 4 to 7, since XTest has no smooth scrolling); keys are
// pressed by the physical key (evdev code + 8) whatever the layout, with the
// given modifiers as held modifier keys; text is typed with the key that makes
// each code point in the current layout, or with a spare keycode bound to
// the code point's keysym for the press. Every spare binding is removed again
// when the poster is destroyed.
//
// One caller at a time (the session's queue); the destructor may run on any
// thread once calls have stopped.

#include <memory>
#include <string>

#include "platform/EventPoster.h"

namespace zyno {

class XTestEventPoster final : public EventPoster {
 public:
  // Pixels of scrolling per wheel click: a click scrolls most X programs by
  // three lines, about 50 pixels, so content follows the finger.
  static constexpr int pixelsPerWheelClick = 50;
  // Clicks posted for one event at most; a larger delta is cut to this.
  static constexpr int maxWheelClicksPerEvent = 100;

  // Opens `display` (empty: $DISPLAY). Throws zyno::Error (domain "X11":
  // cannotOpenDisplay, noXTest) when it cannot be opened or has no XTEST.
  static std::shared_ptr<XTestEventPoster> create(const std::string& display);
  ~XTestEventPoster() override;
  XTestEventPoster(const XTestEventPoster&) = delete;
  XTestEventPoster& operator=(const XTestEventPoster&) = delete;

  std::optional<Point> pointerLocation() override;
  void mouseMoved(Point to, std::optional<MouseButton> dragging) override;
  void mouseButton(MouseButton button, bool down, int clickCount) override;
  void scrollPixels(int32_t dx, int32_t dy) override;
  void key(uint16_t keyCode, bool down, ModifierKeys modifiers) override;
  void text(std::u16string_view text) override;
  // Binds the spare keycodes the text needs, all at once, and returns the
  // longer of their settle times.
  Duration prepareText(std::u16string_view text) override;

 private:
  struct Impl;
  explicit XTestEventPoster(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
