#pragma once
// Turns the client's pointer events, key messages and text into synthesised
// events on this computer. The session creates one, keeps it for its life,
// sets the streamed display's bounds after every successful stream start and
// calls releaseAll() at teardown.
//
// Threads: `queue` only (the session's queue; the unlock flow runs there
// too), checked in debug builds; no locks. It may be created on any thread.
// `displays` and `queue` must outlive the injector.

#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/SerialQueue.h"
#include "base/ThreadCheck.h"
#include "input/KeyLayout.h"
#include "platform/Displays.h"
#include "platform/EventPoster.h"
#include "protocol/ControlMessage.h"
#include "protocol/PointerEvent.h"

namespace zyno {

class InputInjector {
 public:
  static std::shared_ptr<InputInjector> create(std::shared_ptr<EventPoster> poster,
                                               Displays& displays, SerialQueue& queue);
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // One event of a `pointer` frame.
  void handle(const PointerEvent& event);
  // Presses and releases one key with exactly the message's modifiers.
  void key(const KeyEvent& event);
  // Types the text character by character; line breaks and tabs are pressed
  // as Return and Tab.
  void type(std::string_view text);
  // Releases every button the client left pressed.
  void releaseAll();

  void setDisplayBounds(const Rect& bounds) {
    ZYNO_DCHECK_ON(queue_);
    displayBounds_ = bounds;
  }
  const Rect& displayBounds() const {
    ZYNO_DCHECK_ON(queue_);
    return displayBounds_;
  }
  const std::set<PointerEvent::Button>& buttonsDown() const {
    ZYNO_DCHECK_ON(queue_);
    return buttonsDown_;
  }

  void move(Point to);
  void button(PointerEvent::Button b, bool down, int clicks);
  void scroll(double dx, double dy);
  Point clamp(Point point);

  // Presses and releases one key by virtual key code with `modifiers` held;
  // the unlock flow types its password with this.
  void press(uint16_t keyCode, ModifierKeys modifiers);

  // Any thread.
  static std::optional<KeyLayout::UsKey> usKey(std::u32string_view character) {
    return KeyLayout::usKey(character);
  }

 private:
  InputInjector(std::shared_ptr<EventPoster> poster, Displays& displays, SerialQueue& queue);
  Point currentLocation();
  void flush(std::u16string& pending);

  std::shared_ptr<EventPoster> poster_;
  Displays& displays_;
  [[maybe_unused]] SerialQueue& queue_;  // only the debug checks read it
  std::set<PointerEvent::Button> buttonsDown_;
  Rect displayBounds_;
};

}  // namespace zyno
