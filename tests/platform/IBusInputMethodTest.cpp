// SPDX-License-Identifier: GPL-3.0-or-later
// On the real gnome-shell, which starts IBus as a GNOME session does, text
// committed through the host's engine reaches a focused Wayland text field
// (text-input-v3) whole, in every script, and the engine the person had is
// the global one again afterwards; with no text field the engine is not
// taken, and with no IBus there is no input method at all.

#include "platform/linux/ibus/IBusInputMethod.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tests/support/Eventually.h"
#include "tests/support/HeadlessGnome.h"
#include "tests/support/TestClientPicture.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
using test::Child;

using test::waitFor;

bool saw(const Child& child, const std::string& text) {
  return child.output().find(text) != std::string::npos;
}

// What the input method committed to the client, in order.
std::string committed(const Child& window) {
  std::string text;
  std::istringstream lines(window.output());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("commit ")) text += line.substr(7);
  }
  return text;
}

class Window {
 public:
  Window(test::HeadlessGnome& gnome, uint32_t colour, bool textField)
      : child_(argv(colour, textField), gnome.clientEnv()) {
    if (!waitFor([&] { return saw(child_, "ready"); }, 10s)) {
      throw std::runtime_error("no window: " + child_.errors());
    }
    // Where the window is once the shell has animated it in.
    const auto spot = gnome.settledCentreOf(colour);
    if (!spot) throw std::runtime_error("the window is not still in the picture");
    gnome.input()->click(spot->first, spot->second);
    if (!waitFor([&] { return saw(child_, "focus"); }, 5s)) {
      throw std::runtime_error("no focus: " + child_.output());
    }
  }
  const Child& child() const { return child_; }

 private:
  static std::vector<std::string> argv(uint32_t colour, bool textField) {
    std::ostringstream hex;
    hex << std::hex << colour;
    std::vector<std::string> args{
        (test::binaryDir() / "tests/support/zyno-wayland-test-client").string()};
    for (int i = 0; i < 4; ++i) args.push_back(hex.str());
    if (textField) args.push_back("text-field");
    return args;
  }
  Child child_;
};

TEST(IBusInputMethodTest, OnTheRealShellEveryScriptArrivesWholeAndThePersonsEngineIsBack) {
  test::HeadlessGnome::Options options;
  options.portal = false;
  options.xwayland = false;
  test::HeadlessGnome gnome(options);
  const std::string address = gnome.ibusAddress();
  ASSERT_FALSE(address.empty()) << "gnome-shell started no IBus daemon\n" << gnome.log();
  ::setenv("IBUS_ADDRESS", address.c_str(), 1);
  auto inputMethod = IBusInputMethod::create();
  ASSERT_TRUE(inputMethod);
  // The engine the shell picks for the person's (US) layout once IBus is up.
  std::string before;
  waitFor([&] { return !(before = inputMethod->globalEngine()).empty(); }, 10s);
  EXPECT_EQ(before, "xkb:us::eng");

  Window field(gnome, 0xE02010, true);
  ASSERT_TRUE(waitFor([&] { return saw(field.child(), "text-field on"); }, 5s))
      << field.child().output();
  struct Script {
    const char* name;
    std::string text;
  };
  const Script scripts[] = {{"ASCII", "ahello"},
                            {"Latin accents", "ah\u00E9llo \u00FC\u00DF\u00E7"},
                            {"Cyrillic", "\u0416\u0443\u043A"},
                            {"CJK", "\u65E5\u672C\u8A9E"},
                            {"emoji", "\U0001F600"}};
  std::string expected;
  for (const Script& script : scripts) {
    ASSERT_TRUE(inputMethod->ready()) << script.name;
    EXPECT_TRUE(inputMethod->active());
    // A character at a time, as the device's text comes to the poster.
    for (size_t at = 0; at < script.text.size();) {
      size_t length = 1;
      const auto lead = static_cast<unsigned char>(script.text[at]);
      if (lead >= 0xF0) length = 4;
      else if (lead >= 0xE0) length = 3;
      else if (lead >= 0xC0) length = 2;
      ASSERT_TRUE(inputMethod->commit(std::string_view(script.text).substr(at, length)));
      at += length;
    }
    expected += script.text;
    ASSERT_TRUE(waitFor([&] { return committed(field.child()) == expected; }, 5s))
        << script.name << ": " << field.child().output();
    std::cout << script.name << ": typed \"" << script.text << "\"\n";
  }
  // The person's engine again once the text is over; nothing else was set.
  EXPECT_TRUE(waitFor([&] { return inputMethod->globalEngine() == before; },
                      IBusInputMethod::idleRestore * 3))
      << inputMethod->globalEngine();
  EXPECT_FALSE(inputMethod->active());

  // A window with no text field: the engine is not taken, and nothing lands.
  Window plain(gnome, 0x10C040, false);
  ASSERT_TRUE(waitFor([&] { return saw(field.child(), "text-field off"); }, 5s))
      << field.child().output();
  EXPECT_FALSE(inputMethod->ready());
  EXPECT_FALSE(inputMethod->commit("x"));
  EXPECT_EQ(inputMethod->globalEngine(), before);
  EXPECT_EQ(committed(field.child()), expected);
}

TEST(IBusInputMethodTest, WithNoIBusDaemonThereIsNoInputMethod) {
  test::TempDir folder;
  const std::string address = "unix:path=" + (folder.path() / "no-daemon").string();
  ::setenv("IBUS_ADDRESS", address.c_str(), 1);
  EXPECT_FALSE(IBusInputMethod::create());
}

}  // namespace
}  // namespace zyno
