// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns the client's pointer events, key messages and text into synthesised
// events on this computer. The session creates one, keeps it for its life,
// sets the streamed display's bounds after every successful stream start and
// calls releaseAll() at teardown.
//
// Threads: `queue` only (the session's queue; the unlock flow runs there
// too), checked in debug builds; no locks. It may be created on any thread.
// `displays` and `queue` must outlive the injector.
//
// Text is typed in slices, each a task of its own on `queue`, so a long text
// leaves the queue free for other work (another client's ping, a frame)
// between them; waits the poster asks for before a key are timers, never
// sleeps. Pointer events and keys that arrive while text is being typed wait
// behind it, so they land in the order the client sent them.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/SerialQueue.h"
#include "base/ThreadCheck.h"
#include "input/KeyLayout.h"
#include "platform/Displays.h"
#include "platform/EventPoster.h"
#include "protocol/ControlMessage.h"
#include "protocol/PointerEvent.h"

namespace zyno {

class InputInjector : public std::enable_shared_from_this<InputInjector> {
 public:
  // Characters (and waiting events) handled in one task.
  static constexpr size_t charactersPerSlice = 16;
  // Characters after one the poster must wait for that are readied with it.
  static constexpr size_t prepareAhead = 8;
  // The most bytes of text waiting to be typed. A client can send text far
  // faster than it is typed; a text that would take the waiting bytes over
  // this is dropped whole (half a text could be worse than none), with one
  // log line for a run of such drops.
  static constexpr size_t maxWaitingText = 256 * 1024;
  // The most characters not typed that one text reports: a notice a person
  // reads, and a bound on the look-ups that keep each character once.
  static constexpr size_t notTypedListed = 64;

  static std::shared_ptr<InputInjector> create(std::shared_ptr<EventPoster> poster,
                                               Displays& displays, SerialQueue& queue);
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // One event of a `pointer` frame.
  void handle(const PointerEvent& event);
  // Presses and releases one key with exactly the message's modifiers.
  void key(const KeyEvent& event);
  // Types the text character by character, after whatever is still being
  // typed; line breaks and tabs are pressed as Return and Tab. Returns at
  // once; the text is read a character at a time as it is typed. Dropped
  // when it would take the text waiting over maxWaitingText.
  void type(std::string_view text);
  // Called once a text has been typed, with its characters the poster could
  // not type (each once, in the order of the text, the first
  // notTypedListed of them) and whether there were more; not called when
  // it typed them all, nor for a text releaseAll() dropped.
  std::function<void(std::vector<std::string> notTyped, bool more)> onNotTyped;
  // Types one character now, ahead of any text in progress (the unlock flow
  // times its own characters).
  void typeCharacter(std::u32string_view character);
  // Drops the text not typed yet and the events waiting behind it, then
  // releases every button the client left pressed.
  void releaseAll();
  // Whether text (or an event behind it) is still waiting.
  bool typing() const {
    ZYNO_DCHECK_ON(queue_);
    return !backlog_.empty();
  }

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
  // Runs `event` now, or behind the text still being typed.
  void inOrder(std::function<void()> event);
  void scheduleSlice(Duration after);
  void runSlice();
  // Types the next character of the front text; false when the poster asked
  // to wait first (the wait is scheduled).
  bool typeNext();

  // A text still being typed, from byte `at`, or an event that came after
  // the text before it.
  struct Step {
    std::string text;
    size_t at = 0;
    std::function<void()> event;
    std::vector<std::string> notTyped;
    bool moreNotTyped = false;
  };

  std::shared_ptr<EventPoster> poster_;
  Displays& displays_;
  SerialQueue& queue_;
  std::set<PointerEvent::Button> buttonsDown_;
  Rect displayBounds_;
  std::deque<Step> backlog_;
  // The bytes of text in `backlog_` not typed yet.
  size_t waitingText_ = 0;
  // A text was dropped and no text has been taken since: the drop is logged.
  bool dropping_ = false;
  TaskHandle slice_;
  bool sliceScheduled_ = false;
  // A waiting event is being run: it must not wait again.
  bool replaying_ = false;
};

}  // namespace zyno
