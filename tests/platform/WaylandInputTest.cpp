// SPDX-License-Identifier: GPL-3.0-or-later
// The wlroots input poster against a real headless sway: pointer and keys
// must reach a Wayland client of the test's own, which prints what it gets.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <sstream>
#include <thread>

#include "platform/linux/wlroots/WlrEventPoster.h"
#include "tests/support/HeadlessSway.h"

namespace zyno {
namespace {

constexpr uint16_t kVirtualA = 0x00;  // the protocol's code of the A key
constexpr uint16_t kVirtualS = 0x01;
constexpr uint16_t kVirtualFn = 0x3F;  // Fn: no key on Linux

class WaylandInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sway = std::make_unique<test::HeadlessSway>(1280, 720);
    client = std::make_unique<test::WaylandTestClient>(
        *sway, std::vector<uint32_t>{0x808080, 0x808080, 0x808080, 0x808080});
    ASSERT_FALSE(client->waitForLine("ready", 10).empty()) << client->process().errors();
    poster = WlrEventPoster::create(sway->socket());
    // The seat gains a pointer and keyboard with the poster's devices; the
    // client binds them and gets the keyboard focus (its window is the only one).
    ASSERT_FALSE(client->waitForLine("focus", 10).empty()) << sway->log();
  }
  void TearDown() override {
    poster.reset();
    client.reset();
    sway.reset();
  }
  // The client's next line that begins with `prefix`, after the last line
  // looked at; "" when none comes within 5 s. Lines passed over are gone.
  std::string next(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      const auto lines = client->lines();
      for (; cursor_ < lines.size(); ++cursor_) {
        if (lines[cursor_].rfind(prefix, 0) == 0) return lines[cursor_++];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
  }

  std::unique_ptr<test::HeadlessSway> sway;
  std::unique_ptr<test::WaylandTestClient> client;
  std::shared_ptr<WlrEventPoster> poster;
  size_t cursor_ = 0;
};

TEST_F(WaylandInputTest, PointerMovesClicksAndScrollsLandInTheClient) {
  poster->mouseMoved({300, 200}, std::nullopt);
  // The seat's new pointer enters the window where the compositor put it,
  // then moves.
  EXPECT_EQ(next("motion"), "motion 300 200") << sway->log();
  EXPECT_EQ(poster->pointerLocation(), (Point{300, 200}));
  poster->mouseMoved({640.4, 359.6}, MouseButton::left);
  EXPECT_EQ(next("motion"), "motion 640 360");
  // Off the layout is held at its edge.
  poster->mouseMoved({5000, -40}, std::nullopt);
  EXPECT_EQ(next("motion"), "motion 1279 0");

  struct Click {
    MouseButton button;
    int code;
  };
  for (const Click c : {Click{MouseButton::left, BTN_LEFT}, Click{MouseButton::right, BTN_RIGHT},
                        Click{MouseButton::middle, BTN_MIDDLE}}) {
    poster->mouseButton(c.button, true, 1);
    poster->mouseButton(c.button, false, 1);
    EXPECT_EQ(next("button"), "button " + std::to_string(c.code) + " 1");
    EXPECT_EQ(next("button"), "button " + std::to_string(c.code) + " 0");
  }

  // Wheel up (positive dy) scrolls towards the top: a negative vertical axis.
  poster->scrollPixels(0, 30);
  EXPECT_EQ(next("axis"), "axis 0 -30");
  poster->scrollPixels(-12, 0);
  EXPECT_EQ(next("axis"), "axis 1 12");
}

TEST_F(WaylandInputTest, KeysArePressedByPhysicalKeyWithExactlyTheClientsModifiers) {
  poster->key(kVirtualA, true, ModifierKeys::none);
  poster->key(kVirtualA, false, ModifierKeys::none);
  EXPECT_EQ(next("key 30 1"), "key 30 1 a") << sway->log();
  EXPECT_EQ(next("key 30 0"), "key 30 0 -");

  // Shift is held as its key and as modifier state, so the client types "A";
  // both are let go with the key.
  poster->key(kVirtualA, true, ModifierKeys::shift);
  EXPECT_EQ(next("key 42 1"), "key 42 1 -");
  EXPECT_EQ(next("key 30 1"), "key 30 1 A");
  poster->key(kVirtualA, false, ModifierKeys::shift);
  EXPECT_EQ(next("key 42 0"), "key 42 0 -");
  poster->key(kVirtualA, true, ModifierKeys::none);
  EXPECT_EQ(next("key 30 1"), "key 30 1 a") << "shift stayed held";
  poster->key(kVirtualA, false, ModifierKeys::none);

  // Command is Super, Option is Alt, Control is Control.
  poster->key(kVirtualA, true,
              ModifierKeys::command | ModifierKeys::option | ModifierKeys::control);
  EXPECT_FALSE(next("key 29 1").empty());
  EXPECT_FALSE(next("key 56 1").empty());
  EXPECT_FALSE(next("key 125 1").empty());
  EXPECT_FALSE(next("key 30 1").empty());
  poster->key(kVirtualA, false,
              ModifierKeys::command | ModifierKeys::option | ModifierKeys::control);

  // Modifiers left held by a press whose release never came are let go
  // before the next key, last pressed first.
  poster->key(kVirtualA, true, ModifierKeys::control | ModifierKeys::option | ModifierKeys::shift);
  EXPECT_FALSE(next("key 30 1").empty());
  poster->key(kVirtualS, true, ModifierKeys::none);
  EXPECT_EQ(next("key "), "key 42 0 -");
  EXPECT_EQ(next("key "), "key 56 0 -");
  EXPECT_EQ(next("key "), "key 29 0 -");
  EXPECT_EQ(next("key "), "key 31 1 s");
  poster->key(kVirtualS, false, ModifierKeys::none);
  poster->key(kVirtualA, false, ModifierKeys::none);

  // A code with no key is skipped, and the next key is handled normally.
  poster->key(kVirtualFn, true, ModifierKeys::none);
  poster->key(kVirtualFn, false, ModifierKeys::none);
  poster->key(kVirtualA, true, ModifierKeys::none);
  poster->key(kVirtualA, false, ModifierKeys::none);
  EXPECT_EQ(next("key 30 1"), "key 30 1 a");
}

TEST_F(WaylandInputTest, TextIsTypedWhetherOrNotTheLayoutHasAKeyForIt) {
  struct Case {
    const char16_t* text;
    const char* typed;
  };
  // A plain key, a shifted one, a character the "us" layout has no key for
  // (typed under a map with a key bound to it), one outside the BMP, and a
  // plain key again (the usual map is back).
  const Case cases[] = {
      {u"q", "q"}, {u"?", "?"}, {u"\u2603", "\u2603"}, {u"\U0001F600", "\U0001F600"}, {u"z", "z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    poster->text(c.text);
    const std::string line = next("key ");
    std::istringstream words(line);
    std::string word, code, state, typed;
    words >> word >> code >> state >> typed;
    EXPECT_EQ(state, "1") << line;
    EXPECT_EQ(typed, c.typed) << line;
    const std::string release = next("key ");
    EXPECT_EQ(release, "key " + code + " 0 -") << "the key was not let go";
  }
}

}  // namespace
}  // namespace zyno
