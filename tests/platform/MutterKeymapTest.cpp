// SPDX-License-Identifier: GPL-3.0-or-later
// On the real gnome-shell, what MutterKeymap says mutter types is what mutter
// types: a mixed text (Latin accents, Cyrillic, CJK, an emoji) sent as keysyms
// through a remote-desktop session of mutter's own, as the portal passes the
// host's on, reaches a focused Wayland client exactly where a key of the
// shell's layout makes the character, and nowhere else.

#include "platform/linux/wlroots/MutterKeymap.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/linux/dbus/SdBus.h"
#include "tests/support/HeadlessGnome.h"
#include "tests/support/TestClientPicture.h"

namespace zyno {
namespace {

using test::Child;

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

bool waitFor(const Child& child, const std::string& text, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// What the client typed: the text of its key presses, in order.
std::string typed(const Child& window) {
  std::string text;
  std::istringstream lines(window.output());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, code, state, t;
    words >> word >> code >> state >> t;
    if (word == "key" && state == "1" && t != "-") text += t;
  }
  return text;
}

// A remote-desktop session of mutter's own that sends keysyms, as the
// portal does for the host.
class KeysymSession {
 public:
  explicit KeysymSession(const std::string& address) : bus_(dbus::openBusAt(address)) {
    if (!bus_) throw std::runtime_error("cannot connect to the shell's bus");
    dbus::BusError error;
    dbus::MessagePtr reply;
    const char* path = nullptr;
    int r = dbus::callMethod(bus_.get(), kService, "/org/gnome/Mutter/RemoteDesktop", kService,
                             "CreateSession", error, &reply, "");
    if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &path);
    if (r < 0 || !path) throw std::runtime_error("CreateSession: " + error.message(r));
    path_ = path;
    r = dbus::callMethod(bus_.get(), kService, path_.c_str(), kSession, "Start", error, nullptr,
                         "");
    if (r < 0) throw std::runtime_error("Start: " + error.message(r));
  }
  ~KeysymSession() {
    dbus::BusError error;
    dbus::callMethod(bus_.get(), kService, path_.c_str(), kSession, "Stop", error, nullptr, "");
  }
  void type(char32_t c) {
    const uint32_t keysym = xkb_utf32_to_keysym(c);
    for (int pressed : {1, 0}) {
      dbus::BusError error;
      const int r = dbus::callMethod(bus_.get(), kService, path_.c_str(), kSession,
                                     "NotifyKeyboardKeysym", error, nullptr, "ub", keysym, pressed);
      if (r < 0) throw std::runtime_error("NotifyKeyboardKeysym: " + error.message(r));
    }
  }

 private:
  dbus::BusPtr bus_;
  std::string path_;
};

std::string utf8(char32_t c) {
  char bytes[8] = {};
  xkb_keysym_to_utf8(xkb_utf32_to_keysym(c), bytes, sizeof bytes);
  return bytes;
}

TEST(MutterKeymapTest, OnTheRealShellMutterTypesExactlyTheCharactersTheMapMakes) {
  test::HeadlessGnome::Options options;
  options.portal = false;
  options.xwayland = false;
  test::HeadlessGnome gnome(options);
  Child window(test::testClientArgv(), gnome.clientEnv());
  ASSERT_TRUE(waitFor(window, "ready", 10)) << window.errors();
  const auto spot = gnome.settledCentreOf(test::kQuadrants[0]);
  ASSERT_TRUE(spot) << "the client's window is not still in the picture\n" << gnome.log();
  auto input = gnome.input();
  input->click(spot->first, spot->second);
  ASSERT_TRUE(waitFor(window, "focus", 5)) << window.output();

  auto keymap = MutterKeymap::create(gnome.socket());
  ASSERT_TRUE(keymap) << "gnome-shell's compositor is not taken for mutter";
  KeysymSession keys(gnome.sessionBus());
  struct Script {
    const char* name;
    std::u32string text;
  };
  const Script scripts[] = {{"ASCII", U"ahello"},
                            {"Latin accents", U"\u00E9\u00FC\u00DF\u00E7"},
                            {"Cyrillic", U"\u0416\u0443\u043A"},
                            {"CJK", U"\u65E5\u672C"},
                            {"emoji", U"\U0001F600"}};
  std::string expected;
  for (const Script& script : scripts) {
    std::string made, dropped;
    for (char32_t c : script.text) {
      const auto makes = keymap->makes(c);
      ASSERT_TRUE(makes) << "the shell's keyboard map is not known";
      (*makes ? made : dropped) += utf8(c);
      keys.type(c);
    }
    expected += made;
    std::cout << script.name << ": typed \"" << made << "\", not typed \"" << dropped << "\"\n";
  }
  // The end of what was sent: every key before it has been handled.
  keys.type(U'z');
  ASSERT_TRUE(waitFor(window, "key 44 0", 5)) << window.output();
  EXPECT_EQ(typed(window), expected + "z") << window.output();
  // A US layout, as the shell has it with no input sources of the person's;
  // mutter says why the rest is lost.
  EXPECT_EQ(expected, "ahello");
  EXPECT_NE(gnome.log().find("No keycode found for keyval e9"), std::string::npos) << gnome.log();
  // The person's map stayed as it was: the client was sent one, once.
  std::istringstream lines(window.output());
  int maps = 0;
  for (std::string line; std::getline(lines, line);) maps += line == "keymap";
  EXPECT_EQ(maps, 1) << window.output();
}

}  // namespace
}  // namespace zyno
