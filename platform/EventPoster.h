// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "base/SerialQueue.h"
#include "platform/Geometry.h"

namespace zyno {

enum class MouseButton : uint8_t { left, right, middle };

// The modifier keys held with a key, as a set of bits. The bits are those of
// the protocol's modifier byte (`KeyModifiers`; docs/protocol.md, 3.2), the
// one encoding of modifiers in the host, so a message's byte reaches the
// poster as it is. Which key each one holds is the backend's choice.
enum class ModifierKeys : uint8_t {
  none = 0,
  command = 1,
  option = 2,
  control = 4,
  shift = 8,
  function = 16,
};
constexpr ModifierKeys operator|(ModifierKeys a, ModifierKeys b) {
  return static_cast<ModifierKeys>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool contains(ModifierKeys set, ModifierKeys keys) {
  return (static_cast<uint8_t>(set) & static_cast<uint8_t>(keys)) == static_cast<uint8_t>(keys);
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

  // Presses (down) or releases one key by the protocol's virtual key code,
  // with exactly `modifiers` held. Codes the system has no key for are
  // skipped.
  virtual void key(uint16_t keyCode, bool down, ModifierKeys modifiers) = 0;

  // Presses and releases a key that produces `text` (the UTF-16 code units of
  // one character) whatever the keyboard layout, with no modifier of the
  // client's added.
  virtual void text(std::u16string_view text) = 0;

  // Whether text() types `text` (one character) here: false where the
  // desktop would drop it, so that the caller can tell the client which
  // characters did not arrive. text() types nothing for such a character.
  virtual bool typeable(std::u16string_view /*text*/) { return true; }

  // Readies what typing `text` needs (a key bound to it, say) and returns how
  // long other programs need before that key may be pressed; zero when
  // text() may run now. A caller that cannot wait calls text() at once, which
  // then waits itself. Lets a caller with other work do it meanwhile.
  virtual Duration prepareText(std::u16string_view /*text*/) { return Duration::zero(); }
};

}  // namespace zyno
