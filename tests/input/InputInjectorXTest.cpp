// SPDX-License-Identifier: GPL-3.0-or-later
// The injector on the real XTest poster, against a private X server and a
// test client that records what it receives.

#include <gtest/gtest.h>

#include <thread>

#include "base/ManualQueue.h"
#include "input/InputInjector.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/XTestEventPoster.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XEventRecorder.h"

namespace zyno {
namespace {

using Record = test::XEventRecorder::Record;
using Kind = PointerEvent::Kind;
using Button = PointerEvent::Button;

// The injector belongs to the session's queue: every call enters it.
struct InputInjectorXTest : ::testing::Test {
  std::unique_ptr<PrivateXServer> server = PrivateXServer::start();
  test::XEventRecorder recorder{server->display()};
  test::FakeDisplays displays{{{1, Rect{{0, 0}, {1920, 1080}}, {}, {}}}};
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.net"};
  std::shared_ptr<XTestEventPoster> poster = XTestEventPoster::create(server->display());
  std::shared_ptr<InputInjector> injector = InputInjector::create(poster, displays, queue);

  void key(const KeyEvent& event) {
    queue.runAsTask([&] { injector->key(event); });
  }
  void type(const std::string& text) { typeWith(*injector, text); }
  // Types and runs the slices as the session's queue would, in real time:
  // the poster's waits are real.
  void typeWith(InputInjector& typer, const std::string& text) {
    queue.runAsTask([&] { typer.type(text); });
    while (queue.runAsTask([&] { return typer.typing(); })) {
      clock->advance(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string x(std::vector<std::string> argv) {
    std::string out;
    EXPECT_EQ(test::run(argv, &out, 20, {{"DISPLAY", server->display()}}), 0) << out;
    return out;
  }
  std::string keymap() { return x({"xmodmap", "-pke"}); }
  void pointer(Kind kind, float px, float py, Button b = Button::left, uint8_t clicks = 1) {
    queue.runAsTask([&] { injector->handle(PointerEvent{kind, px, py, b, clicks}); });
  }
  // Waits for a record of `type` (and `button`, when given) at (x, y).
  bool arrives(Record::Type type, int atX, int atY, int button = 0) {
    return recorder.waitFor(
        [&](const std::vector<Record>& records) {
          for (const Record& r : records) {
            if (r.type == type && r.x == atX && r.y == atY && (!button || r.button == button)) {
              return true;
            }
          }
          return false;
        },
        5);
  }
};

TEST_F(InputInjectorXTest, PointerMovesLandAndClicksAndDragsArrive) {
  pointer(Kind::moveTo, 0.25f, 0.5f);
  EXPECT_TRUE(arrives(Record::Type::motion, 480, 540));
  EXPECT_EQ(poster->pointerLocation(), (Point{480, 540}));

  pointer(Kind::down, 0, 0, Button::left);
  pointer(Kind::moveBy, 100, -40);
  pointer(Kind::up, 0, 0, Button::left);
  EXPECT_TRUE(arrives(Record::Type::buttonPress, 480, 540, 1));
  EXPECT_TRUE(arrives(Record::Type::buttonRelease, 580, 500, 1));
  const auto records = recorder.records();
  bool dragged = false;
  for (const Record& r : records) {
    if (r.type == Record::Type::motion && r.x == 580 && r.y == 500) dragged = r.state & Button1Mask;
  }
  EXPECT_TRUE(dragged) << "the move between down and up carries the held button";

  pointer(Kind::down, 0, 0, Button::right);
  pointer(Kind::up, 0, 0, Button::right);
  pointer(Kind::down, 0, 0, Button::middle);
  queue.runAsTask([&] { injector->releaseAll(); });
  EXPECT_TRUE(arrives(Record::Type::buttonRelease, 580, 500, 3));
  EXPECT_TRUE(arrives(Record::Type::buttonRelease, 580, 500, 2));
}

TEST_F(InputInjectorXTest, PixelScrollAddsUpIntoWheelClicks) {
  pointer(Kind::moveTo, 0.5f, 0.5f);
  const auto clicks = [&](int button, const std::vector<Record>& records) {
    int n = 0;
    for (const Record& r : records) {
      n += r.type == Record::Type::buttonPress && r.button == button;
    }
    return n;
  };
  const int per = XTestEventPoster::pixelsPerWheelClick;
  pointer(Kind::scroll, 0, float(2 * per + per / 2));  // two clicks up, half kept
  pointer(Kind::scroll, 0, float(per / 2));            // with the half: one more
  pointer(Kind::scroll, float(-per), float(-per));     // one down, one right
  EXPECT_TRUE(recorder.waitFor([&](const auto& records) { return clicks(7, records) == 1; }, 5));
  const auto records = recorder.records();
  EXPECT_EQ(clicks(4, records), 3);
  EXPECT_EQ(clicks(5, records), 1);
  EXPECT_EQ(clicks(6, records), 0);
}

TEST_F(InputInjectorXTest, KeysPressThePhysicalKeyWhateverTheLayout) {
  key(KeyEvent{0, KeyModifiers{}});
  key(KeyEvent{0, KeyModifiers::shift});
  EXPECT_EQ(recorder.waitForText("aA"), "aA");

  x({"setxkbmap", "de"});
  recorder.clear();
  // Key code 6 is the key that reads "Z" on a US keyboard: "y" on a German one.
  key(KeyEvent{6, KeyModifiers{}});
  EXPECT_EQ(recorder.waitForText("y"), "y");

  // Modifiers are held around the key only.
  recorder.clear();
  key(KeyEvent{0, KeyModifiers::command | KeyModifiers::shift});
  key(KeyEvent{1, KeyModifiers{}});
  EXPECT_EQ(recorder.waitForText("As"), "As");
  const auto records = recorder.records();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().text == "s" && (records.back().state & (ShiftMask | Mod4Mask)) == 0);
}

TEST_F(InputInjectorXTest, TextArrivesUnderEitherLayoutAndTheKeymapIsRestored) {
  const std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80";  // "héllo 😀"
  const std::string usKeymap = keymap();
  type(text);
  EXPECT_EQ(recorder.waitForText(text), text);

  x({"setxkbmap", "de"});
  const std::string deKeymap = keymap();
  recorder.clear();
  type(text + "\nyz");
  EXPECT_EQ(recorder.waitForText(text + "\ryz"), text + "\ryz");

  injector.reset();
  poster.reset();
  EXPECT_EQ(keymap(), deKeymap) << "the spare keycodes are given back";

  x({"setxkbmap", "us"});
  EXPECT_EQ(keymap(), usKeymap);
  auto again = XTestEventPoster::create(server->display());
  recorder.clear();
  typeWith(*InputInjector::create(again, displays, queue), text + "\t!");
  EXPECT_EQ(recorder.waitForText(text + "\t!"), text + "\t!");
  again.reset();
  EXPECT_EQ(keymap(), usKeymap);
}

TEST_F(InputInjectorXTest, MoreStrangersThanSpareKeycodesStillArriveInOrder) {
  // Far more distinct characters than the keymap has empty keycodes, so
  // bindings are reused while the test client may still be reading.
  std::string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  const std::string before = keymap();
  type(text + text);
  EXPECT_EQ(recorder.waitForText(text + text, 20), text + text);
  injector.reset();
  poster.reset();
  EXPECT_EQ(keymap(), before);
}

TEST_F(InputInjectorXTest, SpareKeycodeTextReachesAClientThatLearnsTheMappingLate) {
  // Takes the focus from the fixture's recorder.
  test::XEventRecorder late{server->display(), std::chrono::milliseconds(25)};
  const std::string text = "h\xC3\xA9llo \xF0\x9F\x98\x80 \xC3\x9F";  // "héllo 😀 ß"
  for (int run = 0; run < 3; ++run) {
    late.clear();
    type(text);
    EXPECT_EQ(late.waitForText(text), text) << "run " << run;
    // Bindings are reused while they last: make the next run bind again.
    injector.reset();
    poster.reset();
    poster = XTestEventPoster::create(server->display());
    injector = InputInjector::create(poster, displays, queue);
  }
}

}  // namespace
}  // namespace zyno
