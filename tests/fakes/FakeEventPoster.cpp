// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeEventPoster.h"

namespace zyno::test {

using Type = FakeEventPoster::Event::Type;

// Turns posting calls into Event values and appends them to `events` in call order. The posting
// methods make their events with the same builders a test can use for the events it expects. A
// builder sets only the fields its kind of event needs and leaves the others at their defaults.
FakeEventPoster::Event FakeEventPoster::moveEvent(Point at, std::optional<MouseButton> dragging) {
  Event e;
  e.type = Type::moved;
  e.at = at;
  e.button = dragging;
  return e;
}

FakeEventPoster::Event FakeEventPoster::buttonEvent(MouseButton b, bool down, int clickCount) {
  Event e;
  e.type = Type::button;
  e.button = b;
  e.down = down;
  e.clickCount = clickCount;
  return e;
}

FakeEventPoster::Event FakeEventPoster::scrollEvent(int32_t dx, int32_t dy) {
  Event e;
  e.type = Type::scroll;
  e.dx = dx;
  e.dy = dy;
  return e;
}

FakeEventPoster::Event FakeEventPoster::keyEvent(uint16_t keyCode, bool down,
                                                 ModifierKeys modifiers) {
  Event e;
  e.type = Type::key;
  e.keyCode = keyCode;
  e.down = down;
  e.modifiers = modifiers;
  return e;
}

FakeEventPoster::Event FakeEventPoster::textEvent(std::u16string text) {
  Event e;
  e.type = Type::text;
  e.text = std::move(text);
  return e;
}

// The location is updated before the event is recorded, so an onEvent handler already finds the
// pointer at its new place.
void FakeEventPoster::mouseMoved(Point to, std::optional<MouseButton> dragging) {
  location = to;
  record(moveEvent(to, dragging));
}

void FakeEventPoster::mouseButton(MouseButton b, bool down, int clickCount) {
  record(buttonEvent(b, down, clickCount));
}

void FakeEventPoster::scrollPixels(int32_t dx, int32_t dy) { record(scrollEvent(dx, dy)); }

void FakeEventPoster::key(uint16_t keyCode, bool down, ModifierKeys modifiers) {
  record(keyEvent(keyCode, down, modifiers));
}

// Text that typeable() turns down is dropped without an event or an error.
void FakeEventPoster::text(std::u16string_view units) {
  if (typeable(units)) record(textEvent(std::u16string(units)));
}

bool FakeEventPoster::typeable(std::u16string_view units) {
  return !untypeable.contains(std::u16string(units));
}

// The event is stored before onEvent runs, so the handler finds it as the last entry of `events`.
void FakeEventPoster::record(Event event) {
  events.push_back(std::move(event));
  if (onEvent) onEvent(events.back());
}

}  // namespace zyno::test
