// SPDX-License-Identifier: GPL-3.0-or-later
// The real GNOME desktop of the tests comes up with and without XWayland,
// its portal answers on the session bus, its picture shows what a Wayland
// client drew, the test's pointer and keys reach that client where it
// points, and the keyring is unlocked.
// Pictures go to build/test-artifacts/gnome/.

#include "tests/support/HeadlessGnome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/TestClientPicture.h"

namespace zyno::test {
namespace {

// Runs one scenario twice, each time against a fresh HeadlessGnome: the session and its buses are
// checked first, then a client is started in it, found on screen and sent input. The order counts,
// because the click goes to the spot the screenshots yielded and the key press relies on the focus
// the click brings. What the client prints is the only evidence that input arrived, so the helper
// polls the child's output for a given text until a deadline passes.
bool waitForText(const Child& child, const std::string& text, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (child.output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::filesystem::path artifact(const std::string& name) {
  return sourceDir() / "build" / "test-artifacts" / "gnome" / name;
}

class HeadlessGnomeTest : public ::testing::TestWithParam<bool> {};

TEST_P(HeadlessGnomeTest, ComesUpWithItsPortalAndShowsAndReachesAClient) {
  HeadlessGnome::Options options;
  options.xwayland = GetParam();
  // One parameter drives both options, so the keyring is covered only in the run with XWayland.
  options.keyring = GetParam();
  HeadlessGnome gnome(options);
  const auto env = gnome.clientEnv();
  EXPECT_TRUE(std::filesystem::is_socket(gnome.socket()));
  EXPECT_EQ(env.at("XDG_CURRENT_DESKTOP"), "GNOME");
  std::string out;
  EXPECT_EQ(run({"busctl", "--address=" + gnome.sessionBus(), "get-property",
                 "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                 "org.freedesktop.portal.RemoteDesktop", "version"},
                &out),
            0)
      << out << gnome.log();
  if (GetParam()) {
    EXPECT_EQ(run({"busctl", "--address=" + gnome.sessionBus(), "get-property",
                   "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                   "org.freedesktop.Secret.Collection", "Locked"},
                  &out),
              0)
        << out << gnome.log();
    // busctl prints a property as its type and value, so an unlocked collection reads as a boolean
    // false.
    EXPECT_EQ(out, "b false\n") << "the keyring's default collection is locked";
    EXPECT_EQ(run({"xdpyinfo"}, &out, 10,
                  {{"DISPLAY", gnome.display()}, {"XAUTHORITY", gnome.xauthority()}}),
              0)
        << out;
  } else {
    EXPECT_EQ(gnome.display(), "");
  }

  Child window(testClientArgv(), env);
  ASSERT_TRUE(waitForText(window, "ready", 10)) << window.errors();
  const auto spot = gnome.settledCentreOf(
      kQuadrants[0], artifact(GetParam() ? "client-xwayland.png" : "client-no-x11.png"));
  // Stops the test here on failure, since the click below dereferences the spot.
  ASSERT_TRUE(spot) << "the client's window is not still in the picture\n" << gnome.log();
  // The screenshot is of the whole virtual monitor.
  const auto picture = gnome.screenshot();
  ASSERT_TRUE(picture) << gnome.log();
  EXPECT_EQ(picture->width, gnome.width());
  EXPECT_EQ(picture->height, gnome.height());

  auto input = gnome.input();
  input->click(spot->first, spot->second);
  // 272 is 0x110, the left button that click() uses by default, and 1 means pressed.
  EXPECT_TRUE(waitForText(window, "button 272 1", 5)) << window.output();
  // The key goes to whichever window has the keyboard focus, so the client must report focus
  // before the tap.
  ASSERT_TRUE(waitForText(window, "focus", 5)) << window.output();
  input->tap(30);  // KEY_A
  EXPECT_TRUE(waitForText(window, "key 30 1 a", 5)) << window.output();
}

INSTANTIATE_TEST_SUITE_P(XWayland, HeadlessGnomeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithXWayland" : "NoX11"; });

}  // namespace
}  // namespace zyno::test
