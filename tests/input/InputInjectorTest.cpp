// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/InputInjector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "base/ManualQueue.h"
#include "input/Characters.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeEventPoster.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using test::FakeEventPoster;
using Event = FakeEventPoster::Event;
using Button = PointerEvent::Button;
using Kind = PointerEvent::Kind;

// The kind decides what x and y mean: fractions of the streamed bounds for moveTo, offsets for
// moveBy, amounts for scroll. A click count left at 0 is posted as 1, so tests that leave it out
// expect events with a count of 1.
PointerEvent pointer(Kind kind, float x, float y, Button b = Button::left, uint8_t clicks = 0) {
  return PointerEvent{kind, x, y, b, clicks};
}

// The streamed display 1000x800 at the origin; a second one to its right.
// The injector belongs to the session's queue: every call enters it.
struct InjectorTest : ::testing::Test {
  // Declared before the queue, which is built from it; the injector comes last because it takes
  // the poster, the displays and the queue.
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.net"};
  // The heights differ on purpose: the union is 2280x1024, which leaves a strip under the first
  // display (y from 800 to 1023) that lies on neither.
  test::FakeDisplays displays{
      {{1, Rect{{0, 0}, {1000, 800}}, {}, {}}, {2, Rect{{1000, 0}, {1280, 1024}}, {}, {}}}};
  std::shared_ptr<FakeEventPoster> poster = std::make_shared<FakeEventPoster>();
  std::shared_ptr<InputInjector> injector = InputInjector::create(poster, displays, queue);

  void handle(const PointerEvent& event) {
    queue.runAsTask([&] { injector->handle(event); });
  }
  void key(const KeyEvent& event) {
    queue.runAsTask([&] { injector->key(event); });
  }
  // Types and lets every slice run.
  void type(std::string_view text) {
    queue.runAsTask([&] { injector->type(text); });
    // The call above types one slice at most. The rest are posted to the queue and run only while
    // the clock is drained.
    clock->runUntilIdle();
  }
  // Counts characters, not UTF-16 units or key presses: each typed character is one text event,
  // while Return and Tab arrive as key events and are left out.
  size_t texts() const {
    return std::count_if(poster->events.begin(), poster->events.end(),
                         [](const Event& e) { return e.type == Event::Type::text; });
  }
  void releaseAll() {
    queue.runAsTask([&] { injector->releaseAll(); });
  }
  void setDisplayBounds(const Rect& bounds) {
    queue.runAsTask([&] { injector->setDisplayBounds(bounds); });
  }
  Rect displayBounds() {
    return queue.runAsTask([&] { return injector->displayBounds(); });
  }
  std::set<Button> buttonsDown() {
    return queue.runAsTask([&] { return injector->buttonsDown(); });
  }
};

// Nothing has called setDisplayBounds yet, so these bounds come from the displays handed to
// create.
TEST_F(InjectorTest, StartsWithTheMainDisplaysBounds) {
  EXPECT_EQ(displayBounds(), (Rect{{0, 0}, {1000, 800}}));
}

TEST_F(InjectorTest, MovesLandWhereTheyShould) {
  struct Case {
    const char* name;
    PointerEvent event;
    // Where the poster says the pointer is before the event. Only moveBy builds on it; moveTo
    // works from the bounds alone.
    Point start;
    Point expected;
  };
  // A target is pulled back only when it falls outside the union of the displays. Moving by (-50,
  // -300) from (10, 100) gives (-40, -200), which clamps to (0, 0), while (1040, 110) is on the
  // second display and stays.
  const Case cases[] = {
      {"centre", pointer(Kind::moveTo, 0.5f, 0.5f), {0, 0}, {500, 400}},
      // The corner point itself lies on the display beside it.
      {"far corner", pointer(Kind::moveTo, 1, 1), {0, 0}, {1000, 800}},
      {"onto the display beside it stays", pointer(Kind::moveBy, 50, 10), {990, 100}, {1040, 110}},
      {"off every display clamps", pointer(Kind::moveBy, -50, -300), {10, 100}, {0, 0}},
      // Inside the union of the displays, though on neither: left as it is.
      {"below the streamed display, beside the other",
       pointer(Kind::moveBy, 0, 100),
       {500, 790},
       {500, 890}},
      {"relative inside", pointer(Kind::moveBy, -2.5f, 3), {100, 100}, {97.5, 103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poster->events.clear();
    // Set afresh for each case, so that no case depends on where the previous one left the
    // pointer.
    poster->location = c.start;
    handle(c.event);
    ASSERT_EQ(poster->events.size(), 1u);
    EXPECT_EQ(poster->events[0], FakeEventPoster::moveEvent(c.expected));
  }
}

// The far corner works out as (2280, 1024), one past the last column and row. No display starts
// there, unlike at the first display's corner, so it is pulled back by one each way.
TEST_F(InjectorTest, FarCornerWithNothingBeyondLandsOnTheLastPixel) {
  setDisplayBounds(Rect{{1000, 0}, {1280, 1024}});
  handle(pointer(Kind::moveTo, 1, 1));
  EXPECT_EQ(poster->events.at(0), FakeEventPoster::moveEvent({2279, 1023}));
}

// The fraction is scaled by the size and then shifted by the origin: 1000 + 0.5 * 1280 = 1640 and
// 0 + 0.25 * 1024 = 256.
TEST_F(InjectorTest, MoveToUsesTheBoundsSetAfterAStart) {
  setDisplayBounds(Rect{{1000, 0}, {1280, 1024}});
  handle(pointer(Kind::moveTo, 0.5f, 0.25f));
  EXPECT_EQ(poster->events.at(0), FakeEventPoster::moveEvent({1640, 256}));
}

// With no display listed there is no union to test against, so the bounds the injector already
// holds decide: (1400, 1200) becomes (999, 799), the last pixel of 1000x800.
TEST_F(InjectorTest, WithoutAnyActiveDisplayClampsIntoTheStreamedOne) {
  displays.set({});
  poster->location = Point{900, 700};
  handle(pointer(Kind::moveBy, 500, 500));
  EXPECT_EQ(poster->events.at(0), FakeEventPoster::moveEvent({999, 799}));
}

// When the poster cannot tell where the pointer is, the offset is applied to the middle of the
// streamed bounds: (500, 400) plus (10, -10).
TEST_F(InjectorTest, UnreadableLocationMovesFromTheCentre) {
  poster->location.reset();
  handle(pointer(Kind::moveBy, 10, -10));
  EXPECT_EQ(poster->events.at(0), FakeEventPoster::moveEvent({510, 390}));
}

// One bad coordinate drops the whole event, even if the other is usable. Nothing is clamped or
// replaced by zero.
TEST_F(InjectorTest, NonFiniteMovesAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  handle(pointer(Kind::moveTo, nan, 0.5f));
  handle(pointer(Kind::moveBy, 0, inf));
  handle(pointer(Kind::moveBy, -inf, 0));
  EXPECT_TRUE(poster->events.empty());
  // A good move afterwards still lands, so a dropped event leaves nothing behind that blocks later
  // ones.
  handle(pointer(Kind::moveTo, 0.5f, 0.5f));
  EXPECT_EQ(poster->events.size(), 1u);
}

// A move carries a single button, so with several held one must win: left, then right, then
// middle. With none held it is a plain move without a button.
TEST_F(InjectorTest, DragsAreTypedByTheHeldButtonLeftFirst) {
  struct Case {
    std::vector<Button> held;
    std::optional<MouseButton> drag;
  };
  // The last two cases press the winning button last and the middle one first, so a rule based on
  // the first press would fail here.
  const Case cases[] = {
      {{}, std::nullopt},
      {{Button::left}, MouseButton::left},
      {{Button::middle}, MouseButton::middle},
      {{Button::right}, MouseButton::right},
      {{Button::middle, Button::right}, MouseButton::right},
      {{Button::middle, Button::right, Button::left}, MouseButton::left},
  };
  for (const Case& c : cases) {
    // Held buttons are the injector's own state, so each case needs a new one; otherwise the
    // buttons of earlier cases would still count as down.
    injector = InputInjector::create(poster, displays, queue);
    for (Button b : c.held) handle(pointer(Kind::down, 0, 0, b, 1));
    // Drops the presses, leaving the move as the only event to check.
    poster->events.clear();
    handle(pointer(Kind::moveTo, 0.1f, 0.1f));
    ASSERT_EQ(poster->events.size(), 1u);
    EXPECT_EQ(poster->events[0].button, c.drag) << c.held.size() << " held";
  }
}

TEST_F(InjectorTest, ButtonsCarryTheClientsClickCountWithZeroAsOne) {
  handle(pointer(Kind::down, 0, 0, Button::left, 2));
  handle(pointer(Kind::up, 0, 0, Button::left, 2));
  handle(pointer(Kind::down, 0, 0, Button::right, 0));
  handle(pointer(Kind::up, 0, 0, Button::right, 0));
  handle(pointer(Kind::down, 0, 0, Button::middle, 3));
  const std::vector<Event> expected = {
      FakeEventPoster::buttonEvent(MouseButton::left, true, 2),
      FakeEventPoster::buttonEvent(MouseButton::left, false, 2),
      FakeEventPoster::buttonEvent(MouseButton::right, true, 1),
      FakeEventPoster::buttonEvent(MouseButton::right, false, 1),
      FakeEventPoster::buttonEvent(MouseButton::middle, true, 3),
  };
  EXPECT_EQ(poster->events, expected);
  // Left and right were released again, so only the middle button, which got no up, is still held.
  EXPECT_EQ(buttonsDown(), std::set<Button>{Button::middle});
}

TEST_F(InjectorTest, ReleaseAllLetsGoOfWhatTheClientLeftPressed) {
  handle(pointer(Kind::down, 0, 0, Button::left, 1));
  poster->events.clear();
  releaseAll();
  EXPECT_EQ(poster->events,
            std::vector<Event>{FakeEventPoster::buttonEvent(MouseButton::left, false, 1)});
  EXPECT_TRUE(buttonsDown().empty());
  poster->events.clear();
  // The first call emptied the set of held buttons, so a second one has nothing to release and
  // must not post stray button-up events.
  releaseAll();
  EXPECT_TRUE(poster->events.empty());
}

TEST_F(InjectorTest, ScrollRoundsHalvesAwayFromZeroAndDropsWhatCannotBePosted) {
  struct Case {
    float x, y;
    std::optional<std::pair<int32_t, int32_t>> expected;  // dx, dy
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The limit is the int32_t range: 3e9 is above 2147483647 and is dropped, whereas -2147483648 is
  // exactly the smallest value and still goes through.
  const Case cases[] = {
      {0.4f, -2.6f, std::pair{0, -3}},
      {2.5f, -0.5f, std::pair{3, -1}},
      {-1.5f, 1.49f, std::pair{-2, 1}},
      {nan, 1, std::nullopt},
      {1, std::numeric_limits<float>::infinity(), std::nullopt},
      {3e9f, 0, std::nullopt},
      {0, -2147483648.0f, std::pair{0, std::numeric_limits<int32_t>::min()}},
  };
  for (const Case& c : cases) {
    poster->events.clear();
    handle(pointer(Kind::scroll, c.x, c.y));
    if (c.expected) {
      EXPECT_EQ(poster->events, std::vector<Event>{FakeEventPoster::scrollEvent(
                                    c.expected->first, c.expected->second)})
          << c.x << "," << c.y;
    } else {
      EXPECT_TRUE(poster->events.empty()) << c.x << "," << c.y;
    }
  }
}

TEST_F(InjectorTest, KeysHoldExactlyTheMessagesModifiersOnDownAndUp) {
  struct Case {
    uint8_t modifiers;
    ModifierKeys held;
  };
  // Each modifier has its own bit: 2 is option, 4 control, 16 function, and 9 (8 + 1) is command
  // with shift. 224 is 128 + 64 + 32, the three bits without a meaning, so it holds nothing.
  const Case cases[] = {
      {0, ModifierKeys::none},
      {9, ModifierKeys::command | ModifierKeys::shift},
      {2, ModifierKeys::option},
      {4, ModifierKeys::control},
      {16, ModifierKeys::function},
      // The bits that mean nothing take no effect.
      {224, ModifierKeys::none},
      {255, ModifierKeys::command | ModifierKeys::option | ModifierKeys::control |
                ModifierKeys::shift | ModifierKeys::function},
  };
  for (const Case& c : cases) {
    poster->events.clear();
    // One key message yields both the press and the release, each with the same modifiers, so no
    // key is left down between messages.
    key(KeyEvent{6, KeyModifiers{c.modifiers}});
    const std::vector<Event> expected = {FakeEventPoster::keyEvent(6, true, c.held),
                                         FakeEventPoster::keyEvent(6, false, c.held)};
    EXPECT_EQ(poster->events, expected) << int{c.modifiers};
  }
}

// A character here is what a reader sees as one, not a code point: a letter with its combining
// accent, a flag made of two code points or an emoji with a skin tone each go out as one text
// event.
TEST_F(InjectorTest, TypingSendsOneTextPressPerCharacterAndRealReturnAndTab) {
  const auto ret = [] {
    return std::vector<Event>{FakeEventPoster::keyEvent(36, true),
                              FakeEventPoster::keyEvent(36, false)};
  };
  const auto tab =
      std::vector<Event>{FakeEventPoster::keyEvent(48, true), FakeEventPoster::keyEvent(48, false)};
  const auto t = [](std::u16string s) { return FakeEventPoster::textEvent(std::move(s)); };
  const auto join = [](std::vector<std::vector<Event>> parts) {
    std::vector<Event> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* text;
    std::vector<Event> expected;
  };
  // "\r\n" counts as one character and gives a single Return, while a lone "\r" is sent as text. A
  // byte that is not valid UTF-8 becomes U+FFFD and typing goes on. That literal is split because
  // "\xFFa" would be read as one longer hex escape.
  const Case cases[] = {
      {"", {}},
      {"\n", ret()},
      {"ab\nc", join({{t(u"a"), t(u"b")}, ret(), {t(u"c")}})},
      {"hi\r\nyo", join({{t(u"h"), t(u"i")}, ret(), {t(u"y"), t(u"o")}})},
      {"a\tb", join({{t(u"a")}, tab, {t(u"b")}})},
      {"x\ry", {t(u"x"), t(u"\r"), t(u"y")}},
      {"e\xCC\x81!", {t(u"e\u0301"), t(u"!")}},
      {"\xF0\x9F\x98\x80", {t(u"\U0001F600")}},
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {t(u"\U0001F1E9\U0001F1EA")}},
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", {t(u"\U0001F44D\U0001F3FD")}},
      {"\xFF"
       "a",
       {t(u"\uFFFD"), t(u"a")}},
  };
  for (const Case& c : cases) {
    poster->events.clear();
    type(c.text);
    EXPECT_EQ(poster->events, c.expected) << c.text;
  }
}

TEST_F(InjectorTest, CharactersThePosterCannotTypeAreToldOncePerTextAfterIt) {
  // The single code point U+00E9 and the pair e + U+0301 look alike but are different strings, so
  // each has to be listed for the poster to refuse both.
  poster->untypeable = {u"\u00E9", u"\u65E5", u"\U0001F600", u"e\u0301"};
  std::vector<std::vector<std::string>> told;
  std::vector<size_t> typedWhenTold;
  std::vector<bool> moreWhenTold;
  queue.runAsTask([&] {
    // Notes how many text events were out at the time of the call, which is how the test sees that
    // the report comes after the text and not during it.
    injector->onNotTyped = [&](std::vector<std::string> notTyped, bool more) {
      told.push_back(std::move(notTyped));
      typedWhenTold.push_back(texts());
      moreWhenTold.push_back(more);
    };
  });
  struct Case {
    std::string text;
    std::u16string typed;
    std::vector<std::string> notTyped;  // one call, or none when empty
  };
  // In the second case six characters yield one typed "a" and four reported ones: U+00E9 occurs
  // twice but is listed once, at its first place.
  const Case cases[] = {
      {"ah\u00E9llo", u"ahllo", {"\u00E9"}},
      // Each once, in the order of the text; a decomposed "é" is a character
      // of its own.
      {"\u00E9\u65E5\u00E9e\u0301a\U0001F600", u"a", {"\u00E9", "\u65E5", "e\u0301", "\U0001F600"}},
      {"plain", u"plain", {}},
      // A text longer than a slice is told once, at its end.
      {"\u00E9abcdefghijklmnopqrstuvwxyz", u"abcdefghijklmnopqrstuvwxyz", {"\u00E9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    poster->events.clear();
    told.clear();
    typedWhenTold.clear();
    moreWhenTold.clear();
    type(c.text);
    std::u16string typed;
    for (const Event& e : poster->events) typed += e.text;
    EXPECT_EQ(typed, c.typed);
    if (c.notTyped.empty()) {
      EXPECT_TRUE(told.empty());
    } else {
      EXPECT_EQ(told, std::vector<std::vector<std::string>>{c.notTyped});
      // The typed strings hold only ASCII letters, so their UTF-16 length equals the number of
      // text events.
      EXPECT_EQ(typedWhenTold, std::vector<size_t>{c.typed.size()});
      EXPECT_EQ(moreWhenTold, std::vector<bool>{false});
    }
  }
  // Past the listed number, the rest is only "more".
  std::string many;
  std::vector<std::string> listed;
  // Makes five more distinct characters than the list may hold, each sent twice. Repeats must not
  // use up places, so the list is the first notTypedListed characters and the other five only set
  // the "more" flag.
  for (char32_t c = U'\u4E00'; c < U'\u4E00' + InputInjector::notTypedListed + 5; ++c) {
    const std::string bytes = Characters::utf8(std::u32string(1, c));
    poster->untypeable.insert(Characters::utf16(std::u32string(1, c)));
    many += bytes + bytes;
    if (listed.size() < InputInjector::notTypedListed) listed.push_back(bytes);
  }
  told.clear();
  moreWhenTold.clear();
  type(many);
  EXPECT_EQ(told, std::vector<std::vector<std::string>>{listed});
  EXPECT_EQ(moreWhenTold, std::vector<bool>{true});
  // A text dropped before its end, after its first slice, tells nothing.
  told.clear();
  poster->events.clear();
  // The release is posted from within the first slice, so it is queued ahead of the next slice and
  // cuts the text off right after the first.
  poster->onEvent = [&](const Event&) {
    if (poster->events.size() == 1) queue.post([&] { injector->releaseAll(); });
  };
  type("\u00E9" + std::string(100, 'a'));
  // The refused character takes a place in the slice without producing a text event, hence one
  // less than a full slice.
  EXPECT_EQ(texts(), InputInjector::charactersPerSlice - 1);
  EXPECT_TRUE(told.empty());
}

TEST_F(InjectorTest, ALongTextIsTypedInSlicesThatLetTheQueueRunOtherWork) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += static_cast<char>('a' + i % 26);
  std::vector<size_t> typedWhenOtherWorkRan;
  queue.runAsTask([&] {
    injector->type(text);
    // Work that arrives after the text, as a ping from another client does.
    for (int i = 0; i < 3; ++i) queue.post([&] { typedWhenOtherWorkRan.push_back(texts()); });
  });
  // Only the task itself has run so far, so no more than the first slice may be out.
  EXPECT_LE(texts(), InputInjector::charactersPerSlice);
  clock->runUntilIdle();
  ASSERT_EQ(typedWhenOtherWorkRan.size(), 3u);
  // The last entry is the largest count, so this bounds all three: the other work ran before a
  // third slice could start. A text that queued all its slices at once would fail here.
  EXPECT_LE(typedWhenOtherWorkRan.back(), 2 * InputInjector::charactersPerSlice);
  // Every character, in order.
  ASSERT_EQ(texts(), 2000u);
  for (size_t i = 0; i < 2000; ++i) {
    EXPECT_EQ(poster->events[i], FakeEventPoster::textEvent(std::u16string(1, u'a' + i % 26)));
  }
  EXPECT_FALSE(queue.runAsTask([&] { return injector->typing(); }));
}

// The text needs more than one slice, so keys, buttons and further text sent behind it have to
// wait in line. Posted at once, the Return would land in the middle of the x's.
TEST_F(InjectorTest, KeysAndPointerEventsSentAfterATextLandAfterIt) {
  queue.runAsTask([&] {
    injector->type(std::string(100, 'x'));
    injector->key(KeyEvent{36, KeyModifiers{}});
    injector->handle(pointer(Kind::down, 0, 0));
    injector->type("yz");
    injector->handle(pointer(Kind::up, 0, 0));
  });
  clock->runUntilIdle();
  std::vector<Event> expected(100, FakeEventPoster::textEvent(u"x"));
  expected.push_back(FakeEventPoster::keyEvent(36, true));
  expected.push_back(FakeEventPoster::keyEvent(36, false));
  expected.push_back(FakeEventPoster::buttonEvent(MouseButton::left, true, 1));
  expected.push_back(FakeEventPoster::textEvent(u"y"));
  expected.push_back(FakeEventPoster::textEvent(u"z"));
  expected.push_back(FakeEventPoster::buttonEvent(MouseButton::left, false, 1));
  EXPECT_EQ(poster->events, expected);
}

// A poster that needs a while before it can type some characters, from the
// first time it is asked to ready them, as the X poster does after binding a
// spare key.
struct WaitingPoster : FakeEventPoster {
  std::shared_ptr<VirtualClock> clock;
  std::set<std::u16string> slow;
  std::map<std::u16string, TimePoint> readyAt;
  // The first request for a slow character fixes its ready time at 50 ms from then. emplace keeps
  // an existing entry, so later requests get only what is left: asked again after 20 ms, it
  // answers 30 ms, and from 50 ms on, zero.
  Duration prepareText(std::u16string_view text) override {
    const std::u16string key(text);
    if (!slow.contains(key)) return Duration::zero();
    auto [it, first] = readyAt.emplace(key, clock->now() + std::chrono::milliseconds(50));
    return clock->now() >= it->second ? Duration::zero() : it->second - clock->now();
  }
};

TEST_F(InjectorTest, APosterThatAsksToWaitIsWaitedForOnTheQueueNotInIt) {
  auto waiting = std::make_shared<WaitingPoster>();
  waiting->clock = clock;
  waiting->slow = {u"\u00e9", u"\u00fc"};
  // The fixture's injector is bound to the plain poster, so this test makes its own on the same
  // queue and clock.
  auto typer = InputInjector::create(waiting, displays, queue);
  queue.runAsTask([&] {
    typer->type(
        "a\u00e9\u00fc"
        "b");
    typer->key(KeyEvent{36, KeyModifiers{}});
  });
  clock->runUntilIdle();
  // Typed up to the character that waits; the queue is free meanwhile.
  EXPECT_EQ(waiting->events, std::vector<Event>{FakeEventPoster::textEvent(u"a")});
  // The one thing pending is the timed wait. The text and the Return behind it resume from it
  // instead of blocking the queue.
  EXPECT_EQ(clock->pendingCount(), 1u);
  clock->advance(std::chrono::milliseconds(49));
  EXPECT_EQ(waiting->events.size(), 1u);
  // The second slow character was readied with the first: both wait once.
  clock->advance(std::chrono::milliseconds(1));
  // All of it appears at 50 ms. Had the second slow character been readied only after the first
  // was typed, it would have held back the rest until 100 ms.
  EXPECT_EQ(waiting->events,
            (std::vector<Event>{
                FakeEventPoster::textEvent(u"a"), FakeEventPoster::textEvent(u"\u00e9"),
                FakeEventPoster::textEvent(u"\u00fc"), FakeEventPoster::textEvent(u"b"),
                FakeEventPoster::keyEvent(36, true), FakeEventPoster::keyEvent(36, false)}));
}

TEST_F(InjectorTest, TextOverTheWaitingBoundIsDroppedWholeWithOneLogLinePerBurst) {
  test::LogCapture log;
  const std::string half(InputInjector::maxWaitingText / 2, 'x');
  // Sent faster than typed: nothing runs between the messages.
  queue.runAsTask([&] {
    // The two halves together reach the bound exactly and are both accepted; only what would go
    // past it is dropped.
    injector->type(half);
    injector->type(half);
    injector->type("secret-one");  // over the bound by its own size
    injector->type("secret-two");
  });
  auto dropLines = [&] {
    size_t n = 0;
    // Also checks each captured line for the dropped text itself: what a client types may be
    // private, so the log may say that text was dropped but not which.
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << "text reaches no log";
      n += line.find("dropping text") != std::string::npos;
    }
    return n;
  };
  EXPECT_EQ(dropLines(), 1u) << "one line for the burst";
  clock->runUntilIdle();
  EXPECT_EQ(texts(), InputInjector::maxWaitingText) << "both halves, whole, and nothing else";

  // Once typed the room is back; a new burst logs again.
  type("ok");
  EXPECT_EQ(texts(), InputInjector::maxWaitingText + 2);
  // The bound holds for a single text as well: one character too many is dropped whole even though
  // nothing else is waiting.
  queue.runAsTask([&] { injector->type(std::string(InputInjector::maxWaitingText + 1, 'y')); });
  // The capture keeps the earlier lines, so 2 means one line for each burst.
  EXPECT_EQ(dropLines(), 2u);
}

TEST_F(InjectorTest, ReleasingAllDropsTheTextNotTypedYet) {
  queue.runAsTask([&] {
    injector->handle(pointer(Kind::down, 0, 0));
    injector->type(std::string(1000, 'x'));
    // This press is queued behind the text, so releaseAll drops it along with the untyped
    // characters.
    injector->handle(pointer(Kind::down, 0, 0, Button::right));
  });
  queue.runAsTask([&] { injector->releaseAll(); });
  clock->runUntilIdle();
  EXPECT_LE(texts(), InputInjector::charactersPerSlice);
  // The left button went down before the text and is released; the right
  // one never went down.
  EXPECT_EQ(poster->events.back(), FakeEventPoster::buttonEvent(MouseButton::left, false, 1));
  EXPECT_EQ(std::count(poster->events.begin(), poster->events.end(),
                       FakeEventPoster::buttonEvent(MouseButton::right, true, 1)),
            0);
}

#ifndef NDEBUG
using InjectorDeathTest = InjectorTest;

// The calls go straight to the injector, since the fixture's helpers would enter the queue first.
// The check is expected only in builds without NDEBUG.
TEST_F(InjectorDeathTest, CallsOffTheSessionQueueAbort) {
  // Runs the dying statement in a newly started copy of the test program instead of a plain fork,
  // which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(injector->key(KeyEvent{0, KeyModifiers{}}), "called off its queue \"zyno.net\"");
  EXPECT_DEATH(injector->handle(pointer(Kind::moveTo, 0.5f, 0.5f)), "zyno.net");
  EXPECT_DEATH(injector->releaseAll(), "zyno.net");
}
#endif

TEST(UsKeyTest, GivesOneKeyPressForUsCharactersOnly) {
  struct Case {
    std::u32string character;
    std::optional<KeyLayout::UsKey> expected;
  };
  // The expected pair is the key code and whether Shift is needed, so "a" and "A" share key 0.
  // Return and Tab give nothing here because typing sends them as key presses by its own rule;
  // accented letters, sequences and emoji have no single US key.
  const Case cases[] = {
      {U"a", KeyLayout::UsKey{0, false}},
      {U"A", KeyLayout::UsKey{0, true}},
      {U"!", KeyLayout::UsKey{18, true}},
      {U" ", KeyLayout::UsKey{49, false}},
      {U"Z", KeyLayout::UsKey{6, true}},
      {U"\"", KeyLayout::UsKey{39, true}},
      {U"~", KeyLayout::UsKey{50, true}},
      {U"\\", KeyLayout::UsKey{42, false}},
      {U"é", std::nullopt},
      {U"É", std::nullopt},
      {U"\n", std::nullopt},
      {U"\t", std::nullopt},
      {U"e\u0301", std::nullopt},
      {U"\U0001F600", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputInjector::usKey(c.character), c.expected) << int(c.character[0]);
  }
  // The exact sizes catch an entry lost or added by accident. 21 shifted entries are too few for
  // the 26 capitals, so "A" and its like cannot all come from that table.
  EXPECT_EQ(KeyLayout::usLayout().size(), 48u);
  EXPECT_EQ(KeyLayout::shifted().size(), 21u);
  // Every shifted character lands on a key of the layout.
  for (const auto& [shiftedChar, base] : KeyLayout::shifted()) {
    EXPECT_TRUE(KeyLayout::usLayout().contains(base)) << int(shiftedChar);
  }
}

}  // namespace
}  // namespace zyno
