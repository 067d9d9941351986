// SPDX-License-Identifier: GPL-3.0-or-later
// End to end on the real gnome-shell, which starts IBus as a GNOME session
// does: the host, started in the person's session, and a device typing into
// a Wayland text field (text-input-v3) of a client on the shell. Mutter
// drops a keysym no key of its US layout makes, so the host types those
// characters, and the rest of the text after them, through IBus: "ahéllo"
// and a mixed text arrive whole, the device is told of nothing, and the
// person's engine is IBus's global one again afterwards. With no text field
// focused, the device is told what was not typed, as without IBus. The portal's
// dialogs are a test backend's, granted at once, which hands the input on to
// the shell's own remote-desktop interface as GNOME's backend does.

#include <gtest/gtest.h>
#include <ibus.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/HostSession.h"
#include "platform/linux/ibus/IBusInputMethod.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeadlessGnome.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestClientPicture.h"
#include "tests/support/TestPortalBackend.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
using test::Child;

constexpr uint32_t kField = 0xE02010;
constexpr uint32_t kPlain = 0x10C040;
constexpr const char* kMixed = "Gr\u00FC\u00DFe.\u0416\u0443\u043A.\u65E5\u672C.\U0001F600";

using test::waitFor;

// What reached the field, in order: the text of key presses and what the
// input method committed.
std::string arrived(const Child& window) {
  std::string text;
  std::istringstream lines(window.output());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("commit ")) text += line.substr(7);
    std::istringstream words(line);
    std::string word, code, state, t;
    words >> word >> code >> state >> t;
    if (word == "key" && state == "1" && t != "-") text += t;
  }
  return text;
}

std::string keysyms(test::TestPortalBackend& backend) {
  std::string calls = "\nkeysyms:";
  for (const auto& call : backend.calls("NotifyKeyboardKeysym")) calls += " " + call.args;
  for (const auto& call : backend.calls("Mutter.error")) calls += "\nmutter: " + call.args;
  return calls;
}

std::string globalEngine(IBusBus* bus) {
  IBusEngineDesc* desc = ibus_bus_get_global_engine(bus);
  if (!desc) return {};
  std::string name = ibus_engine_desc_get_name(desc);
  g_object_unref(desc);
  return name;
}

// A client window of colour `rgb` (a text field or not), clicked into by
// the person once the shell has animated it in; nothing when it does not
// show or take the focus.
std::unique_ptr<Child> openWindow(test::HeadlessGnome& gnome, test::HeadlessGnome::Input& person,
                                  uint32_t rgb, bool textField) {
  std::ostringstream hex;
  hex << std::hex << rgb;
  std::vector<std::string> argv{
      (test::binaryDir() / "tests/support/zyno-wayland-test-client").string(), hex.str(), hex.str(),
      hex.str(), hex.str()};
  if (textField) argv.push_back("text-field");
  auto window = std::make_unique<Child>(argv, gnome.clientEnv());
  if (!waitFor([&] { return window->output().find("ready") != std::string::npos; }, 10s)) {
    ADD_FAILURE() << window->errors();
    return nullptr;
  }
  const auto spot = gnome.settledCentreOf(rgb);
  if (!spot) {
    ADD_FAILURE() << "the client's window is not still in the picture";
    return nullptr;
  }
  person.click(spot->first, spot->second);
  if (!waitFor([&] { return window->output().find("focus") != std::string::npos; }, 5s)) {
    ADD_FAILURE() << window->output();
    return nullptr;
  }
  return window;
}

std::vector<std::string> notices(const Child& run) {
  std::vector<std::string> told;
  std::istringstream printed(run.output());
  for (std::string line; std::getline(printed, line);) {
    const auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("notice")) {
      told.push_back(message["notice"]["_0"].get<std::string>());
    }
  }
  return told;
}

TEST(GnomeTextEndToEndTest,
     EveryCharacterReachesATextFieldThroughIBusAndOutsideOneTheDeviceIsTold) {
  test::HeadlessGnome::Options options;
  options.portal = false;
  options.xwayland = false;
  test::HeadlessGnome gnome(options);
  const auto configHome = gnome.runtimeDir() / "home/.config";
  const std::string address = gnome.ibusAddress();
  ASSERT_FALSE(address.empty()) << "gnome-shell started no IBus daemon\n" << gnome.log();

  auto person = gnome.input();
  auto field = openWindow(gnome, *person, kField, true);
  ASSERT_TRUE(field);
  Child& window = *field;
  ASSERT_TRUE(
      waitFor([&] { return window.output().find("text-field on") != std::string::npos; }, 5s))
      << window.output();

  // The test only looks at IBus: the host's is the one engine of its name.
  ::setenv("IBUS_ADDRESS", address.c_str(), 1);
  IBusBus* ibus = ibus_bus_new();
  ::unsetenv("IBUS_ADDRESS");
  ASSERT_TRUE(ibus_bus_is_connected(ibus));
  std::string before;
  waitFor([&] { return !(before = globalEngine(ibus)).empty(); }, 10s);
  ASSERT_EQ(before, "xkb:us::eng");
  // The person's own key, before the host: a text field takes keys too.
  person->tap(KEY_A);
  ASSERT_TRUE(waitFor([&] { return arrived(window) == "a"; }, 5s)) << window.output();
  test::TestPortalBackend::Policy policy;
  policy.mutterBus = gnome.sessionBus();
  test::TestPortalBackend backend(gnome.sessionBus(), policy);
  test::TestPortalFrontend frontend(gnome.sessionBus(), backend.portalDir(),
                                    gnome.pipewire().clientEnv());
  // The host as the person starts it in their session, with their settings.
  std::filesystem::create_directories(configHome / "zyno-vivador");
  std::ofstream(configHome / "zyno-vivador" / "defaults.json") << "{\"didOnboard\": true}\n";
  auto env = gnome.clientEnv();
  env["HOME"] = (gnome.runtimeDir() / "home").string();
  env["XDG_CONFIG_HOME"] = configHome.string();
  env.erase("DISPLAY");
  env.erase("XAUTHORITY");
  // The host finds the shell's IBus as a program of the session does.
  env["WAYLAND_DISPLAY"] = "wayland-0";
  test::HostProcess host(std::nullopt, true, env);
  auto pairing = test::readPairing(host);
  ASSERT_TRUE(pairing) << host.output() << "\nfrontend: " << frontend.log();

  // A first device run that sees the screen: the portal session is up.
  test::TempDir shots;
  auto first = test::startClient(*pairing, {"--ack", "--quiet-frames", "--duration", "3",
                                            "--snapshot", (shots.path() / "s.png").string()});
  ASSERT_EQ(first->wait(30), 0) << first->errors() << host.output();

  const std::string text = std::string("ah\u00E9llo") + kMixed;
  auto run = test::startClient(*pairing, {"--ack", "--quiet-frames", "--text", "ah\u00E9llo",
                                          "--text", kMixed, "--sleep", "1", "--duration", "3"});
  ASSERT_EQ(run->wait(30), 0) << run->errors() << host.output();
  EXPECT_TRUE(waitFor([&] { return arrived(window) == "a" + text; }, 5s))
      << window.output() << host.output() << keysyms(backend);
  EXPECT_EQ(notices(*run), std::vector<std::string>{}) << run->output();
  // The person's engine again, and their keys type as before.
  EXPECT_TRUE(
      waitFor([&] { return globalEngine(ibus) == before; }, IBusInputMethod::idleRestore * 4))
      << globalEngine(ibus);
  person->tap(KEY_B);
  EXPECT_TRUE(waitFor([&] { return arrived(window) == "a" + text + "b"; }, 5s)) << window.output();

  // No text field has the focus: what keys make is typed, the device is told
  // of the rest, and IBus's engine stays the person's.
  auto plain = openWindow(gnome, *person, kPlain, false);
  ASSERT_TRUE(plain);
  auto second = test::startClient(*pairing, {"--ack", "--quiet-frames", "--text", "x\u00E9",
                                             "--sleep", "1", "--duration", "2"});
  ASSERT_EQ(second->wait(30), 0) << second->errors() << host.output();
  EXPECT_TRUE(waitFor([&] { return arrived(*plain) == "x"; }, 5s)) << plain->output();
  EXPECT_EQ(notices(*second),
            std::vector<std::string>{std::string(HostSession::notTypedNotice) + "\u00E9"})
      << second->output();
  EXPECT_EQ(globalEngine(ibus), before);
  EXPECT_EQ(arrived(window), "a" + text + "b");
  g_object_unref(ibus);
}

}  // namespace
}  // namespace zyno
