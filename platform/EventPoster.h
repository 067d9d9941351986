#pragma once
// Synthesised pointer and keyboard events, as if from the computer's own
// mouse and keyboard.
//
// One caller at a time (the session's queue); implementations take no locks.
// An event that cannot be made is skipped without a report: the calls have no
// results, and the next event is handled normally.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Geometry.h"

namespace zyno {

enum class MouseButton : uint8_t { left, right, middle };

// Modifier flags of a key event, with the values of the client's platform
// (the protocol speaks in its virtual key codes, so its flags travel too).
enum class EventFlags : uint64_t {
  none = 0,
  shift = 0x20000,
  control = 0x40000,
  option = 0x80000,
  command = 0x100000,
  function = 0x800000,
};
constexpr EventFlags operator|(EventFlags a, EventFlags b) {
  return static_cast<EventFlags>(static_cast<uint64_t>(a) | static_cast<uint64_t>(b));
}
constexpr bool contains(EventFlags set, EventFlags flag) {
  return (static_cast<uint64_t>(set) & static_cast<uint64_t>(flag)) == static_cast<uint64_t>(flag);
}

class EventPoster {
 public:
  virtual ~EventPoster() = default;

  // Where the pointer is now, in global (root window) coordinates; nothing
  // when it cannot be read.
  virtual std::optional<Point> pointerLocation() = 0;

  // Moves the pointer to `to`. `dragging` names the button the client holds
  // while it moves (nothing for a plain move), for systems that type drags.
  virtual void mouseMoved(Point to, std::optional<MouseButton> dragging) = 0;

  // Presses or releases `button` where the pointer is. `clickCount` (1 single,
  // 2 double, ...) is decided by the client; systems that derive it from
  // timing may drop it.
  virtual void mouseButton(MouseButton button, bool down, int clickCount) = 0;

  // A continuous scroll by whole pixels, signed as a wheel: positive dy as
  // the wheel turned away from the user (up), positive dx to the left.
  virtual void scrollPixels(int32_t dx, int32_t dy) = 0;

  // Presses (down) or releases one key by the client's virtual key code, with
  // exactly `flags` as the held modifiers. Codes the system has no key for
  // are skipped.
  virtual void key(uint16_t keyCode, bool down, EventFlags flags) = 0;

  // Presses and releases a key that produces `text` (the UTF-16 code units of
  // one character) whatever the keyboard layout, with no modifier of the
  // client's added.
  virtual void text(std::u16string_view text) = 0;
};

}  // namespace zyno
