// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An event poster that records every event in order, and keeps a pointer
// location of its own that moves with the recorded moves.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/EventPoster.h"

namespace zyno::test {

class FakeEventPoster : public EventPoster {
 public:
  struct Event {
    enum class Type { moved, button, scroll, key, text };
    Type type = Type::moved;
    Point at;                                     // moved
    std::optional<MouseButton> button;            // moved: the drag; button: which
    bool down = false;                            // button, key
    int clickCount = 0;                           // button
    int32_t dx = 0, dy = 0;                       // scroll
    uint16_t keyCode = 0;                         // key
    ModifierKeys modifiers = ModifierKeys::none;  // key
    std::u16string text;                          // text
    bool operator==(const Event&) const = default;
  };

  static Event moveEvent(Point at, std::optional<MouseButton> dragging = std::nullopt);
  static Event buttonEvent(MouseButton b, bool down, int clickCount);
  static Event scrollEvent(int32_t dx, int32_t dy);
  static Event keyEvent(uint16_t keyCode, bool down, ModifierKeys modifiers = ModifierKeys::none);
  static Event textEvent(std::u16string text);

  std::optional<Point> pointerLocation() override { return location; }
  void mouseMoved(Point to, std::optional<MouseButton> dragging) override;
  void mouseButton(MouseButton b, bool down, int clickCount) override;
  void scrollPixels(int32_t dx, int32_t dy) override;
  void key(uint16_t keyCode, bool down, ModifierKeys modifiers) override;
  void text(std::u16string_view text) override;
  bool typeable(std::u16string_view text) override;

  std::vector<Event> events;
  // Characters this poster cannot type: text() records nothing for them.
  std::set<std::u16string> untypeable;
  // Nothing: the location cannot be read.
  std::optional<Point> location = Point{0, 0};
  // Called after each recorded event (tests read clocks or states there).
  std::function<void(const Event&)> onEvent;

 private:
  void record(Event event);
};

}  // namespace zyno::test
