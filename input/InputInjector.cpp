// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/InputInjector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/Log.h"
#include "input/Characters.h"

namespace zyno {
namespace {

// Posts a client's pointer events, keys and text through the event poster, keeping them in the
// order they came. Text goes into a backlog that is worked off in short tasks on the queue; while
// the backlog holds anything, pointer events and keys join it as closures and are replayed through
// the same handlers. With an empty backlog they are posted at once. The set of pressed buttons
// decides whether a move is a drag and what must be released at the end. The display bounds, the
// main display's until others are set, map positions onto the screen.
MouseButton mouseButton(PointerEvent::Button b) {
  switch (b) {
    case PointerEvent::Button::right: return MouseButton::right;
    case PointerEvent::Button::middle: return MouseButton::middle;
    case PointerEvent::Button::left: break;
  }
  return MouseButton::left;
}

// Rounds half away from zero; nothing for values that are not finite or do
// not fit a signed 32-bit delta.
std::optional<int32_t> roundedDelta(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double r = std::round(v);
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(r);
}

// The poster's modifier set is the message's modifier byte, bit for bit.
static_assert(static_cast<uint8_t>(ModifierKeys::command) == KeyModifiers::command.rawValue);
static_assert(static_cast<uint8_t>(ModifierKeys::option) == KeyModifiers::option.rawValue);
static_assert(static_cast<uint8_t>(ModifierKeys::control) == KeyModifiers::control.rawValue);
static_assert(static_cast<uint8_t>(ModifierKeys::shift) == KeyModifiers::shift.rawValue);
static_assert(static_cast<uint8_t>(ModifierKeys::function) == KeyModifiers::function.rawValue);

// Only the defined bits: the others mean nothing and take no effect.
ModifierKeys modifierKeys(KeyModifiers modifiers) {
  return static_cast<ModifierKeys>(modifiers.meaningful().rawValue);
}

}  // namespace

// The injector must be owned by a shared_ptr, as scheduleSlice takes a weak reference to it; the
// private constructor rules out make_shared.
std::shared_ptr<InputInjector> InputInjector::create(std::shared_ptr<EventPoster> poster,
                                                     Displays& displays, SerialQueue& queue) {
  return std::shared_ptr<InputInjector>(new InputInjector(std::move(poster), displays, queue));
}

InputInjector::InputInjector(std::shared_ptr<EventPoster> poster, Displays& displays,
                             SerialQueue& queue)
    : poster_(std::move(poster)), displays_(displays), queue_(queue) {
  displayBounds_ = displays_.bounds(displays_.mainDisplayID()).value_or(Rect{});
}

// Falls back to the middle of the display when the poster can't tell where the pointer is: 960,
// 540 for 1920 by 1080 at the origin.
Point InputInjector::currentLocation() {
  if (auto at = poster_->pointerLocation()) return *at;
  return {displayBounds_.minX() + displayBounds_.size.width / 2,
          displayBounds_.minY() + displayBounds_.size.height / 2};
}

void InputInjector::handle(const PointerEvent& event) {
  ZYNO_DCHECK_ON(queue_);
  // The closure calls this method again from runSlice, where replaying_ lets it past this test. It
  // may hold a bare `this`, since the backlog belongs to the injector and runSlice runs under a
  // strong reference.
  if (!backlog_.empty() && !replaying_) {
    inOrder([this, event] { handle(event); });
    return;
  }
  // Only the two moves need this: buttons ignore the coordinates, and scroll checks its own.
  const bool finite = std::isfinite(event.x) && std::isfinite(event.y);
  switch (event.kind) {
    case PointerEvent::Kind::moveTo:
      // A NaN or infinite coordinate from the peer has no place on the screen.
      if (!finite) return;
      // Coordinates are fractions of the streamed display: x = 0.5 on one that starts at 1920 and
      // is 1920 wide gives 2880.
      move(clamp({displayBounds_.minX() + double{event.x} * displayBounds_.size.width,
                  displayBounds_.minY() + double{event.y} * displayBounds_.size.height}));
      break;
    case PointerEvent::Kind::moveBy: {
      if (!finite) return;
      const Point at = currentLocation();
      move(clamp({at.x + double{event.x}, at.y + double{event.y}}));
      break;
    }
    case PointerEvent::Kind::down: button(event.button, true, event.clickCount); break;
    case PointerEvent::Kind::up: button(event.button, false, event.clickCount); break;
    case PointerEvent::Kind::scroll: scroll(event.x, event.y); break;
  }
}

void InputInjector::move(Point to) {
  ZYNO_DCHECK_ON(queue_);
  if (!std::isfinite(to.x) || !std::isfinite(to.y)) return;
  // With several buttons held, the drag is reported for one of them: left before right before
  // middle.
  std::optional<MouseButton> dragging;
  if (buttonsDown_.contains(PointerEvent::Button::left)) {
    dragging = MouseButton::left;
  } else if (buttonsDown_.contains(PointerEvent::Button::right)) {
    dragging = MouseButton::right;
  } else if (buttonsDown_.contains(PointerEvent::Button::middle)) {
    dragging = MouseButton::middle;
  }
  poster_->mouseMoved(to, dragging);
}

void InputInjector::button(PointerEvent::Button b, bool down, int clicks) {
  ZYNO_DCHECK_ON(queue_);
  // The set changes before the event is posted. A release of a button that isn't in it is still
  // passed on.
  if (down) {
    buttonsDown_.insert(b);
  } else {
    buttonsDown_.erase(b);
  }
  poster_->mouseButton(mouseButton(b), down, clicks <= 1 ? 1 : clicks);
}

void InputInjector::scroll(double dx, double dy) {
  ZYNO_DCHECK_ON(queue_);
  const auto x = roundedDelta(dx), y = roundedDelta(dy);
  // One unusable axis drops the whole scroll, the other axis included.
  if (!x || !y) return;
  poster_->scrollPixels(*x, *y);
}

// Accepts a point on the streamed display, or else within the rectangle around all active
// displays, so the pointer may leave the streamed one. A point outside both is pulled back to the
// streamed display, not to the nearest one: with only a 1920-wide display at 0, x = 5000 becomes
// 1919. When no bounds can be read, the streamed display alone counts.
Point InputInjector::clamp(Point point) {
  ZYNO_DCHECK_ON(queue_);
  if (displayBounds_.contains(point)) return point;
  std::optional<Rect> all;
  for (DisplayID id : displays_.activeDisplayIDs()) {
    if (auto bounds = displays_.bounds(id)) all = all ? all->united(*bounds) : *bounds;
  }
  const Rect& area = all && !all->isEmpty() ? *all : displayBounds_;
  if (area.contains(point)) return point;
  return {std::min(std::max(point.x, displayBounds_.minX()), displayBounds_.maxX() - 1),
          std::min(std::max(point.y, displayBounds_.minY()), displayBounds_.maxY() - 1)};
}

void InputInjector::key(const KeyEvent& event) {
  ZYNO_DCHECK_ON(queue_);
  if (!backlog_.empty() && !replaying_) {
    inOrder([this, event] { key(event); });
    return;
  }
  press(event.keyCode, modifierKeys(event.modifiers));
}

// Doesn't look at the backlog, so a direct call lands ahead of waiting text. Press and release go
// out together, which leaves no key for releaseAll to track.
void InputInjector::press(uint16_t keyCode, ModifierKeys modifiers) {
  ZYNO_DCHECK_ON(queue_);
  poster_->key(keyCode, true, modifiers);
  poster_->key(keyCode, false, modifiers);
}

void InputInjector::type(std::string_view text) {
  ZYNO_DCHECK_ON(queue_);
  if (text.empty()) return;
  // Written as a subtraction so that a huge size can't overflow a sum; it can't wrap either, as
  // this test keeps waitingText_ within the limit. With 200000 bytes waiting, 62144 more fit.
  if (text.size() > maxWaitingText - waitingText_) {
    // The text itself must not reach the log.
    if (!dropping_) {
      log("Zyno: dropping text to type: more than " + std::to_string(maxWaitingText) +
          " bytes would be waiting");
    }
    dropping_ = true;
    return;
  }
  dropping_ = false;
  waitingText_ += text.size();
  backlog_.push_back(Step{std::string(text), 0, nullptr, {}, false});
  // A slice already on its way, even one waiting on a timer, will reach this text in turn.
  if (!sliceScheduled_) scheduleSlice(Duration::zero());
}

// Only queues. Callers come here when the backlog isn't empty, so a slice is already due and none
// is scheduled.
void InputInjector::inOrder(std::function<void()> event) {
  backlog_.push_back(Step{{}, 0, std::move(event), {}, false});
}

void InputInjector::scheduleSlice(Duration after) {
  sliceScheduled_ = true;
  // Weak, so that a pending slice doesn't keep the injector alive.
  std::weak_ptr<InputInjector> weak = weak_from_this();
  auto run = [weak] {
    if (auto self = weak.lock()) self->runSlice();
  };
  if (after > Duration::zero()) {
    slice_ = queue_.postAfter(after, run);
  } else {
    // No handle is kept here, so releaseAll can't cancel this slice; on an empty backlog it simply
    // does nothing.
    queue_.post(run);
  }
}

void InputInjector::runSlice() {
  ZYNO_DCHECK_ON(queue_);
  // Cleared first, because typeNext or the last line may schedule the next slice.
  sliceScheduled_ = false;
  for (size_t done = 0; done < charactersPerSlice && !backlog_.empty(); ++done) {
    Step& step = backlog_.front();
    if (step.event) {
      // Moved out before the pop, which destroys the step that `step` refers to.
      auto event = std::move(step.event);
      backlog_.pop_front();
      // Without this flag, an event with more steps behind it would be sent to the back of the
      // backlog again.
      replaying_ = true;
      event();
      replaying_ = false;
      continue;
    }
    // On false, typeNext has already scheduled the next slice; going on to the end would schedule
    // a second.
    if (!typeNext()) return;
    if (step.at >= step.text.size()) {
      std::vector<std::string> notTyped = std::move(step.notTyped);
      const bool more = step.moreNotTyped;
      backlog_.pop_front();
      // Runs after the pop, so the callback finds the finished text gone from the backlog.
      if (!notTyped.empty() && onNotTyped) onNotTyped(std::move(notTyped), more);
    }
  }
  if (!backlog_.empty()) scheduleSlice(Duration::zero());
}

bool InputInjector::typeNext() {
  Step& step = backlog_.front();
  // A local position: step.at moves only once the character is typed or skipped, so a wait leaves
  // it to be read again.
  size_t at = step.at;
  const std::u32string character = Characters::next(step.text, at);
  if (character == U"\n" || character == U"\r\n" || character == U"\t") {
    press(character == U"\t" ? KeyLayout::tabKey : KeyLayout::returnKey, ModifierKeys::none);
  } else {
    const std::u16string units = Characters::utf16(character);
    if (!poster_->typeable(units)) {
      // From the code points, not the bytes: malformed UTF-8 is U+FFFD here.
      std::string bytes = Characters::utf8(character);
      // A repeat of a listed character changes nothing; a new one after the list has reached 64
      // only sets moreNotTyped.
      if (std::find(step.notTyped.begin(), step.notTyped.end(), bytes) != step.notTyped.end()) {
        // Told once.
      } else if (step.notTyped.size() < notTypedListed) {
        step.notTyped.push_back(std::move(bytes));
      } else {
        step.moreNotTyped = true;
      }
      // Counts the source bytes the character took, as type() did, not those of its re-encoded
      // form, which differ for malformed input.
      waitingText_ -= at - step.at;
      step.at = at;
      return true;
    }
    if (Duration wait = poster_->prepareText(units); wait > Duration::zero()) {
      // The next few characters are readied too, so that their waits run
      // alongside this one instead of one after the other.
      size_t ahead = at;
      // Moves only `ahead`, and ignores the waits returned: each character is prepared again when
      // its turn comes, and any wait still left is taken then.
      for (size_t k = 0; k < prepareAhead && ahead < step.text.size(); ++k) {
        const std::u32string next = Characters::next(step.text, ahead);
        if (next != U"\n" && next != U"\r\n" && next != U"\t") {
          poster_->prepareText(Characters::utf16(next));
        }
      }
      // The same character is taken again once the wait is over.
      scheduleSlice(wait);
      return false;
    }
    poster_->text(units);
  }
  waitingText_ -= at - step.at;
  step.at = at;
  return true;
}

// Leaves the backlog and waitingText_ alone, and neither asks typeable nor prepares the text:
// timing is up to the caller.
void InputInjector::typeCharacter(std::u32string_view character) {
  ZYNO_DCHECK_ON(queue_);
  std::u16string units = Characters::utf16(character);
  poster_->text(units);
  // It may be a password's: volatile, so the stores are not dropped as dead.
  volatile char16_t* p = units.data();
  for (size_t i = 0; i < units.size(); ++i) p[i] = 0;
}

void InputInjector::releaseAll() {
  ZYNO_DCHECK_ON(queue_);
  backlog_.clear();
  // Must be reset along with the backlog, or the dropped bytes would count against later texts for
  // good.
  waitingText_ = 0;
  slice_.cancel();
  // Left set after the cancel, it would keep the next type() from scheduling a slice.
  sliceScheduled_ = false;
  while (!buttonsDown_.empty()) {
    const PointerEvent::Button b = *buttonsDown_.begin();
    // Taken out as it is released, so a second call posts no further releases.
    buttonsDown_.erase(buttonsDown_.begin());
    poster_->mouseButton(mouseButton(b), false, 1);
  }
}

}  // namespace zyno
