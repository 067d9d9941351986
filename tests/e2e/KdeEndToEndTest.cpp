// SPDX-License-Identifier: GPL-3.0-or-later
// The real zyno-vivador on KDE Plasma's Wayland stack as its users have it:
// kwin_wayland (virtual backend, software rendering), PipeWire, WirePlumber,
// the real desktop-portal frontend and xdg-desktop-portal-kde, driven by the
// reference client: its pointer, wheel, keys and text land in a Wayland
// client on kwin's screen.
//
// Plasma 5.27's portal asks nothing of a program that is not sandboxed (it
// has no app id): it grants the screen and input at once and says so in a
// "Remote control session started" notification, which a notification
// server of the test's own receives in place of Plasma's shell. Pictures of
// the desktop (kwin's own screenshots) go to build/test-artifacts/kde/.
//
// kwin's virtual backend renders but hands its screen casts no frames (only
// cursor metadata, buffers with an empty chunk): without a GPU there is no
// backend here whose frames reach a cast, so the picture a device decodes
// is not checked on KDE.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/PngWriter.h"
#include "tests/support/HeadlessKwin.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestClientPicture.h"

namespace zyno {
namespace {

using test::Child;
using test::HostProcess;

constexpr int kWidth = 1280, kHeight = 720;
// Levels (of 255) a flat area may be off after 4:2:0 and H.264.
constexpr int kTolerance = 12;

// kwin places the test client's window where it likes.
std::optional<test::Box> findWindow(const RgbaImage& picture) {
  return test::findWindow(picture, test::kQuadrants, kTolerance);
}
std::string quadrantsOff(const RgbaImage& picture, const test::Box& window) {
  return test::quadrantsOff(picture, window, test::kQuadrants, kTolerance);
}

class KdeEndToEndTest : public ::testing::Test {
 protected:
  virtual bool xwayland() const { return false; }
  void SetUp() override {
    kwin = std::make_unique<test::HeadlessKwin>(
        test::HeadlessKwin::Options{kWidth, kHeight, xwayland()});
    window = std::make_unique<Child>(test::testClientArgv(), kwin->clientEnv());
    ASSERT_FALSE(waitForLine("ready", 10).empty()) << window->errors() << kwin->log();
  }
  void TearDown() override {
    host.reset();
    window.reset();
    kwin.reset();
  }

  // The host as a Plasma user starts it in their session: kwin's Wayland
  // socket, the session bus with the portal on it, KDE as the desktop.
  void startHost(bool onboarded = true) {
    std::filesystem::create_directories(config.path() / "zyno-vivador");
    if (onboarded) {
      std::ofstream(config.path() / "zyno-vivador" / "defaults.json") << "{\"didOnboard\": true}\n";
    }
    auto env = kwin->clientEnv();
    env["XDG_CONFIG_HOME"] = config.path().string();
    host = std::make_unique<HostProcess>(std::nullopt, true, env);
    auto printed = test::readPairing(*host);
    ASSERT_TRUE(printed) << host->output() << "\n" << kwin->log();
    pairing = *printed;
  }
  std::unique_ptr<Child> client(std::vector<std::string> args) {
    return test::startClient(pairing, std::move(args));
  }
  // kwin's own picture of its screen, kept for people to look at.
  std::optional<RgbaImage> desktopPicture(const std::string& name) {
    std::string why;
    auto picture = kwin->screenshot(&why);
    EXPECT_TRUE(picture) << why;
    if (!picture) return std::nullopt;
    const auto artifacts = test::sourceDir() / "build" / "test-artifacts" / "kde";
    std::filesystem::create_directories(artifacts);
    const Bytes png = PngWriter::encode(*picture);
    std::ofstream(artifacts / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return picture;
  }
  std::vector<std::string> notificationSummaries() const {
    std::vector<std::string> out;
    for (const auto& n : kwin->notifications()) out.push_back(n.summary);
    return out;
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(window->output());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  std::string waitForLine(const std::string& prefix, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      for (const auto& line : lines()) {
        if (line.rfind(prefix, 0) == 0) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return "";
  }
  // What the Wayland client typed: the text of its key presses, in order.
  std::string typed() const {
    std::string text;
    for (const auto& line : lines()) {
      std::istringstream words(line);
      std::string word, code, state, t;
      words >> word >> code >> state >> t;
      if (word == "key" && state == "1" && t != "-") text += t;
    }
    return text;
  }

  std::unique_ptr<test::HeadlessKwin> kwin;
  std::unique_ptr<Child> window;
  test::TempDir config;
  test::TempDir dir;
  std::unique_ptr<HostProcess> host;
  test::Pairing pairing;
};

TEST_F(KdeEndToEndTest, KdeGrantsWithANoticeAndEveryDeviceIsServedByTheSameGrant) {
  startHost();
  EXPECT_TRUE(host->waitFor("through its desktop portal")) << host->output();
  EXPECT_TRUE(host->waitFor("the desktop shares 1 screen(s) and input"))
      << host->output() << kwin->log();
  const auto shown = desktopPicture("granted.png");
  ASSERT_TRUE(shown);
  const auto box = findWindow(*shown);
  ASSERT_TRUE(box) << "the client's window is not on kwin's screen";
  EXPECT_EQ(quadrantsOff(*shown, *box), "");
  const auto notices = kwin->notifications();
  ASSERT_FALSE(notices.empty()) << kwin->log();
  for (const auto& n : notices) {
    EXPECT_EQ(n.summary, "Remote control session started") << n.body;
    EXPECT_NE(n.body.find("Screens"), std::string::npos) << n.body;
    EXPECT_NE(n.body.find("Input devices"), std::string::npos) << n.body;
  }

  // Two devices one after the other: both are welcomed with kwin's screen,
  // and the second needs no new session and brings no new notice.
  for (int device = 0; device < 2; ++device) {
    auto run = client({"--ack", "--quiet-frames", "--duration", "2"});
    EXPECT_EQ(run->wait(30), 0) << run->errors() << host->output();
    EXPECT_NE(run->output().find("\"width\":1280,\"height\":720"), std::string::npos)
        << run->output();
  }
  EXPECT_EQ(kwin->notifications().size(), notices.size());
  EXPECT_EQ(kwin->remoteDesktopSessions(), 1) << kwin->log();
}

TEST_F(KdeEndToEndTest, OnKdePointerWheelKeysAndTextLandButACharacterWithNoKeyIsDropped) {
  startHost();
  ASSERT_TRUE(host->waitFor("the desktop shares 1 screen(s) and input")) << host->output();
  auto picture = desktopPicture("before-input.png");
  ASSERT_TRUE(picture);
  const auto box = findWindow(*picture);
  ASSERT_TRUE(box) << "the client's window is not in the picture";
  // The middle of the window's top-left quadrant, in the stream's 0..1.
  const int x = box->x + box->width / 4, y = box->y + box->height / 4;
  char at[64];
  std::snprintf(at, sizeof at, "%.6f,%.6f", (x + 0.5) / kWidth, (y + 0.5) / kHeight);
  auto run = client({"--ack",      "--quiet-frames",
                     "--pointer",  std::string("move,") + at,
                     "--sleep",    "0.2",
                     "--pointer",  std::string("down,") + at + ",left,1",
                     "--pointer",  std::string("up,") + at + ",left,1",
                     "--pointer",  "scroll,0,-100",
                     "--sleep",    "0.2",
                     "--pointer",  "scroll,0,-30",
                     "--sleep",    "0.5",
                     "--key",      "0",
                     "--text",     "h\u00E9llo",
                     "--sleep",    "1",
                     "--duration", "3"});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  desktopPicture("after-input.png");
  bool reached = false;
  for (const auto& line : lines()) {
    int px = 0, py = 0;
    if (std::sscanf(line.c_str(), "motion %d %d", &px, &py) == 2 ||
        std::sscanf(line.c_str(), "enter %d %d", &px, &py) == 2) {
      reached = reached || (std::abs(px - (x - box->x)) <= 2 && std::abs(py - (y - box->y)) <= 2);
    }
  }
  EXPECT_TRUE(reached) << "the pointer did not reach " << x - box->x << "," << y - box->y
                       << " in the window; it printed:\n"
                       << window->output();
  EXPECT_FALSE(waitForLine("button 272 1", 5).empty()) << window->output();
  EXPECT_FALSE(waitForLine("button 272 0", 5).empty()) << window->output();
  std::vector<std::string> axes;
  for (const auto& line : lines()) {
    if (line.rfind("axis ", 0) == 0) axes.push_back(line);
  }
  // 100 pixels up on the device are two wheel clicks down the page, 15 each
  // as kwin gives its own wheel's clicks; 30 are a smooth 30.
  EXPECT_EQ(axes, (std::vector<std::string>{"axis 0 30", "axis 0 30"})) << window->output();
  // The key by its code, the text by keysyms. As on GNOME, "\u00E9" has no
  // key on the US map and kwin drops its keysym: it binds no spare key, and
  // the portal offers no way to change the map.
  EXPECT_EQ(typed(), "ahllo") << window->output() << "\n" << kwin->log();
}

TEST_F(KdeEndToEndTest, ClipboardTextGoesBothWaysThroughKwinWithNoXWayland) {
  startHost();
  ASSERT_TRUE(host->waitFor("Ready for a device")) << host->output();
  EXPECT_EQ(host->output().find("clipboard is unavailable"), std::string::npos) << host->output();
  const std::string fromDevice = "from the device \xE2\x9C\x93";
  auto run = client({"--ack", "--quiet-frames", "--clipboard", fromDevice, "--sleep", "4",
                     "--request-clipboard", "--duration", "5.5"});
  // The device's text reaches a Wayland program's paste.
  std::string pasted;
  for (int i = 0; i < 100 && pasted != fromDevice; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Child paste({"wl-paste", "--no-newline"}, kwin->clientEnv());
    if (paste.wait(10) == 0) pasted = paste.output();
  }
  EXPECT_EQ(pasted, fromDevice);
  // A Wayland program's copy is sent to the device: by the watcher, and again
  // in answer to the request.
  Child copier({"wl-copy", "--foreground", "--type", "text/plain", "copied on the desktop"},
               kwin->clientEnv());
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  std::vector<std::string> received;
  for (const auto& text : test::printedMessages(run->output(), "clipboard")) {
    received.push_back(text.get<std::string>());
  }
  EXPECT_EQ(received, (std::vector<std::string>{"copied on the desktop", "copied on the desktop"}))
      << run->output();
}

TEST_F(KdeEndToEndTest, AClientThatDrawsItsOwnCursorIsToldWhereThePointerIs) {
  startHost();
  ASSERT_TRUE(host->waitFor("the desktop shares 1 screen(s) and input")) << host->output();
  const std::pair<double, double> places[] = {{0.1, 0.1}, {0.5, 0.5}};
  std::vector<std::string> args{"--ack", "--quiet-frames", "--local-cursor"};
  for (const auto& [x, y] : places) {
    char move[64];
    std::snprintf(move, sizeof move, "move,%.6f,%.6f", x, y);
    args.insert(args.end(), {"--pointer", move, "--sleep", "1"});
  }
  args.insert(args.end(), {"--duration", "3"});
  auto run = client(args);
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  std::vector<std::pair<float, float>> seen;
  std::istringstream printed(run->output());
  for (std::string line; std::getline(printed, line);) {
    float x = 0, y = 0;
    int visible = 0;
    if (std::sscanf(line.c_str(), "cursor x=%f y=%f visible=%d", &x, &y, &visible) == 3 &&
        visible == 1) {
      seen.push_back({x, y});
    }
  }
  // Within two pixels of where the client put it, in order.
  auto from = seen.begin();
  for (const auto& [x, y] : places) {
    from = std::find_if(from, seen.end(), [&](auto p) {
      return std::abs(p.first - x) * kWidth <= 2 && std::abs(p.second - y) * kHeight <= 2;
    });
    ASSERT_NE(from, seen.end()) << "no cursor at " << x << "," << y << ":\n" << run->output();
  }
}

// A Plasma session has XWayland beside: the host's windows open there.
class KdeXWaylandEndToEndTest : public KdeEndToEndTest {
 protected:
  bool xwayland() const override { return true; }
  // The X window ids of the visible windows named `title`, within 10 s.
  std::string visibleWindows(const std::string& title) const {
    std::string windows;
    for (int i = 0; i < 100; ++i) {
      test::run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &windows, 10,
                {{"DISPLAY", kwin->xDisplay()}});
      if (windows.find_first_of("0123456789") != std::string::npos) return windows;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
};

TEST_F(KdeXWaylandEndToEndTest, ANewUsersPanelAndWelcomeWindowShowOnXWaylandBesideTheGrant) {
  ASSERT_FALSE(kwin->xDisplay().empty());
  startHost(false);
  EXPECT_TRUE(host->waitFor("the desktop shares 1 screen(s) and input")) << host->output();
  EXPECT_FALSE(visibleWindows("Zyno Vivador").empty()) << host->output();
  EXPECT_FALSE(visibleWindows("Welcome to Zyno Vivador").empty()) << host->output();
  // Some time for kwin to map and draw them before the picture.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto shown = desktopPicture("xwayland-windows.png");
  ASSERT_TRUE(shown);
  auto run = client({"--ack", "--quiet-frames", "--duration", "2"});
  EXPECT_EQ(run->wait(30), 0) << run->errors() << host->output();
  EXPECT_NE(run->output().find("\"width\":1280,\"height\":720"), std::string::npos)
      << run->output();
}

}  // namespace
}  // namespace zyno
