// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// EventPoster on the portal path: input through the granted remote-desktop
// session. Absolute moves go to the stream whose display holds the point (or
// the nearest one), in that stream's logical space; buttons by evdev code;
// keys by the physical key (evdev code) with the client's modifiers pressed
// before and released after, as on X11. Text goes by keysym: the compositor
// types it with a key of its own layout that makes it, a layout the portal
// does not show. Where `makes` reads that layout (mutter, which binds no
// spare key for the rest), a character it would drop goes through the
// desktop's input method when one takes it (a text field has the focus),
// else it is not sent and typeable() says so. While the input method is ours,
// every character goes through it, so that a text keeps its order. A scroll by whole wheel clicks
// (50 pixels, as on X11) goes as discrete wheel steps, any other as smooth pixels, each scroll a
// finished gesture of its own: the client's messages carry no gesture
// boundaries.
//
// KDE's portal (Plasma 5.27) passes a discrete step on as one pixel and
// turns smooth scrolls the other way round. For it every scroll goes as
// smooth pixels in its direction, a wheel click as the 15 that a wheel click
// of kwin's own makes.
//
// The portal tells no client where the pointer is: pointerLocation() is where
// this poster last put it. Events while no input is granted are dropped.
//
// One caller at a time (the session's queue); pointerLocation() on any
// thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/EventPoster.h"
#include "platform/ModifierChord.h"
#include "platform/TextInputMethod.h"
#include "platform/linux/portal/PortalSession.h"

namespace zyno {

class PortalEventPoster final : public EventPoster {
 public:
  static constexpr int pixelsPerWheelClick = 50;
  enum class Scroll { standard, kde };
  // How the desktop named by XDG_CURRENT_DESKTOP (a colon-separated list)
  // takes scrolls.
  static Scroll scrollFor(std::string_view currentDesktop);

  // Whether the compositor types the keysym of a character: nothing when it
  // cannot tell (the character is then sent).
  using Makes = std::function<std::optional<bool>(char32_t)>;

  explicit PortalEventPoster(std::shared_ptr<PortalSession> session, Makes makes = nullptr,
                             std::shared_ptr<TextInputMethod> inputMethod = nullptr,
                             Scroll scroll = Scroll::standard)
      : session_(std::move(session)),
        makes_(std::move(makes)),
        inputMethod_(std::move(inputMethod)),
        scroll_(scroll) {}
  ~PortalEventPoster() override;
  PortalEventPoster(const PortalEventPoster&) = delete;
  PortalEventPoster& operator=(const PortalEventPoster&) = delete;

  std::optional<Point> pointerLocation() override;
  void mouseMoved(Point to, std::optional<MouseButton> dragging) override;
  void mouseButton(MouseButton button, bool down, int clickCount) override;
  void scrollPixels(int32_t dx, int32_t dy) override;
  void key(uint16_t keyCode, bool down, ModifierKeys modifiers) override;
  void text(std::u16string_view text) override;
  bool typeable(std::u16string_view text) override;

 private:
  void press(const std::vector<KeyStroke>& strokes);

  // The keysym typing `c`, or NoSymbol for a character not to be sent.
  uint32_t keysymFor(char32_t c);

  std::shared_ptr<PortalSession> session_;
  const Makes makes_;
  const std::shared_ptr<TextInputMethod> inputMethod_;
  const Scroll scroll_;
  std::mutex pointerMutex_;
  std::optional<Point> lastPointer_;
  // The modifier keys held for the key in progress.
  ModifierChord chord_;
};

}  // namespace zyno
