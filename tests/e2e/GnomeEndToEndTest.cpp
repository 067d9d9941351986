// SPDX-License-Identifier: GPL-3.0-or-later
// The real zyno-vivador on the real GNOME desktop, started as a new user
// starts it: gnome-shell headless with XWayland, PipeWire, the real portal
// and xdg-desktop-portal-gnome, an unlocked keyring. GNOME's own "Remote
// desktop" dialog is answered by input into the shell, as a person answers
// it; pictures of every step go to build/test-artifacts/gnome/.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/HeadlessGnome.h"
#include "tests/support/HostProcess.h"
#include "tests/support/Pictures.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestClientPicture.h"

namespace zyno {
namespace {

using test::Child;
using test::HeadlessGnome;
using test::HostProcess;

// Colours none of the shell's or the host's own windows show.
constexpr test::Quadrants kQuadrants = {0x10E0E0, 0xE0E010, 0x9010D0, 0x603010};
// Levels (of 255) a flat area may be off after 4:2:0 and H.264.
constexpr int kTolerance = 12;
// GNOME's accent on the dialog's suggested button, and its switch when on.
constexpr uint32_t kAccent = 0x3584E4;
constexpr uint32_t kSwitchOn = 0x4990E7;
// The host's mark of a permission granted.
constexpr uint32_t kGranted = 0x34C759;
// The title of the host's hint beside the dialog, after "Allow".
constexpr const char* kHintTitle = "Answer your desktop's screen-sharing request";

std::filesystem::path artifact(const std::string& name) {
  return test::sourceDir() / "build" / "test-artifacts" / "gnome" / name;
}

using test::areas;
using test::Box;

// The quadrant client's window: the box of its first colour, doubled.
std::optional<Box> findWindow(const RgbaImage& picture) {
  const auto found = areas(picture, kQuadrants[0], kTolerance, 400);
  if (found.empty()) return std::nullopt;
  return test::doubled(found.front());
}

std::string quadrantsOff(const RgbaImage& picture, const Box& window) {
  return test::quadrantsOff(picture, window, kQuadrants, kTolerance);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class GnomeEndToEndTest : public ::testing::Test {
 protected:
  void startGnome(bool xwayland = true) {
    HeadlessGnome::Options options;
    options.xwayland = xwayland;
    options.keyring = true;
    gnome = std::make_unique<HeadlessGnome>(options);
    input = gnome->input();
  }
  void TearDown() override {
    window.reset();
    host.reset();
    input.reset();
    gnome.reset();
  }

  // The host as a new GNOME user starts it: nothing configured yet.
  void startHost() {
    auto env = gnome->clientEnv();
    env["XDG_CONFIG_HOME"] = config.path().string();
    std::optional<std::string> display;
    if (!gnome->display().empty()) display = gnome->display();
    host = std::make_unique<HostProcess>(display, true, env);
    auto printed = test::readPairing(*host);
    ASSERT_TRUE(printed) << host->output() << gnome->log();
    pairing = *printed;
  }

  void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  RgbaImage screen(const std::string& name) {
    auto picture = gnome->screenshot(artifact(name));
    if (!picture) ADD_FAILURE() << "the shell gave no picture\n" << gnome->log();
    return picture ? *picture : RgbaImage{};
  }

  // GNOME's dialog as a person finds it, once it and the host's windows for
  // which `hostUp` holds are open and have settled: the top window, with the
  // keyboard, and in the picture; the box of its Share button then.
  std::optional<Box> dialogOnTop(
      const std::function<bool(const std::vector<HeadlessGnome::Window>&)>& hostUp,
      const std::string& name) {
    const auto ours = [](const HeadlessGnome::Window& w) {
      return w.title.find("Zyno Vivador") != std::string::npos || w.title == kHintTitle;
    };
    const auto describe = [&](const std::vector<HeadlessGnome::Window>& all) {
      std::string text;
      for (const auto& w : all) {
        text += "\"" + w.title + "\" (" + w.appId + (w.focused ? ", focused" : "") + "); ";
      }
      return text;
    };
    std::vector<HeadlessGnome::Window> all;
    bool up = false;
    for (int tries = 0; tries < 80 && !up; ++tries) {
      pause(250);
      all = gnome->windows();
      up = hostUp(all) &&
           std::any_of(all.begin(), all.end(), [&](const auto& w) { return !ours(w); });
    }
    if (!up) {
      ADD_FAILURE() << "the dialog and the host's windows did not all open: " << describe(all);
      return std::nullopt;
    }
    // What opens late would cover the dialog by now.
    pause(1500);
    all = gnome->windows();
    const auto focused =
        std::find_if(all.begin(), all.end(), [](const auto& w) { return w.focused; });
    EXPECT_TRUE(focused != all.end() && !ours(*focused))
        << "the dialog does not have the keyboard: " << describe(all);
    std::optional<Box> button;
    for (int tries = 0; tries < 20 && !button; ++tries) {
      const auto found = areas(screen(name), kAccent, 3, 400);
      if (!found.empty()) button = found.front();
      if (!button) pause(250);
    }
    if (!button) ADD_FAILURE() << "GNOME's dialog is not in the picture; see " << name;
    return button;
  }
  // Answers the dialog: optionally turns on "Allow remote interaction" (the
  // switch at the end of its row, below the Share button, checked to have
  // turned on), then presses Share.
  void share(const Box& button, bool remoteInteraction, const std::string& name) {
    if (remoteInteraction) {
      // Where the switch is in xdg-desktop-portal-gnome 43's dialog.
      const int x = button.right() - 64, y = button.middleY() + 199;
      input->click(x, y);
      pause(500);
      const RgbaImage picture = screen(name + "-interaction-on.png");
      bool on = false;
      for (const auto& area : areas(picture, kSwitchOn, 10, 200)) {
        on = on || (area.y > button.y + button.height && std::abs(area.middleY() - y) < 12);
      }
      ASSERT_TRUE(on) << "the switch did not turn on; see " << name << "-interaction-on.png";
    }
    input->click(button.middleX(), button.middleY());
  }

  // The host's panel window on XWayland, its client area in the shell's
  // pixels (XWayland's root is the shell's screen).
  std::optional<Box> panelWindow() {
    std::string out;
    const std::map<std::string, std::string> x{{"DISPLAY", gnome->display()},
                                               {"XAUTHORITY", gnome->xauthority()}};
    if (test::run({"xdotool", "search", "--onlyvisible", "--name", "^Zyno Vivador$"}, &out, 10,
                  x) != 0) {
      return std::nullopt;
    }
    std::istringstream ids(out);
    std::string id;
    if (!(ids >> id)) return std::nullopt;
    if (test::run({"xwininfo", "-id", id}, &out, 10, x) != 0) return std::nullopt;
    Box box;
    const auto value = [&](const std::string& label) {
      const auto at = out.find(label);
      return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + label.size());
    };
    box.x = value("Absolute upper-left X:");
    box.y = value("Absolute upper-left Y:");
    box.width = value("Width:");
    box.height = value("Height:");
    if (box.width <= 0) return std::nullopt;
    return box;
  }

  std::unique_ptr<Child> client(std::vector<std::string> args) {
    return test::startClient(pairing, std::move(args));
  }
  std::optional<RgbaImage> snapshot(const std::string& name) {
    const auto shot = artifact(name);
    auto run = client({"--ack", "--quiet-frames", "--duration", "3", "--snapshot", shot.string()});
    EXPECT_EQ(run->wait(30), 0) << run->errors() << host->output();
    EXPECT_NE(run->output().find("\"width\":1280,\"height\":720"), std::string::npos)
        << run->output();
    return test::readPng(shot);
  }

  void startWindow() {
    window = std::make_unique<Child>(test::testClientArgv(kQuadrants), gnome->clientEnv());
    ASSERT_FALSE(waitForLine("ready", 10).empty()) << window->errors();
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
  std::string xclip(std::vector<std::string> args) {
    args.insert(args.begin(), {"xclip", "-selection", "clipboard"});
    std::string out;
    test::run(args, &out, 10, {{"DISPLAY", gnome->display()}, {"XAUTHORITY", gnome->xauthority()}});
    return out;
  }

  std::unique_ptr<HeadlessGnome> gnome;
  std::unique_ptr<HeadlessGnome::Input> input;
  test::TempDir config;
  std::unique_ptr<HostProcess> host;
  std::unique_ptr<Child> window;
  test::Pairing pairing;
};

TEST_F(GnomeEndToEndTest, ANewUserSharesTheScreenThenRemoteControlAndADeviceDrivesTheDesktop) {
  startGnome();
  startHost();
  EXPECT_TRUE(host->waitFor("through its desktop portal")) << host->output();
  EXPECT_TRUE(host->waitFor("keys are kept in the Secret Service")) << host->output();

  // GNOME's dialog above the host's panel and welcome window, which opened
  // before it; nobody has to look for it.
  auto button = dialogOnTop(
      [](const auto& all) {
        return std::count_if(all.begin(), all.end(), [](const auto& w) {
                 return w.title.find("Zyno Vivador") != std::string::npos;
               }) >= 2;
      },
      "2-dialog.png");
  ASSERT_TRUE(button) << gnome->log() << host->output();
  // The overview shows them all.
  input->tap(125);  // the Super key
  pause(1500);
  screen("1-dialog-beside-the-host.png");
  input->tap(125);
  pause(1000);

  // Share without remote interaction: the screen, but no input.
  share(*button, false, "2-dialog");
  EXPECT_TRUE(host->waitFor("the desktop shares 1 screen(s) without input")) << host->output();
  pause(1000);
  // The panel's first row (screen sharing) has its mark; the second (remote
  // control, where its "Allow" is) has none.
  const auto panel = panelWindow();
  ASSERT_TRUE(panel) << "the host's panel window is not on XWayland";
  const int allowY = panel->y + 134;
  std::vector<int> marks;
  for (const auto& area : areas(screen("3-screen-granted-input-missing.png"), kGranted, 10, 30)) {
    if (area.x >= panel->x && area.right() < panel->x + 60 && area.y > panel->y + 40)
      marks.push_back(area.middleY() - allowY);
  }
  ASSERT_EQ(marks.size(), 1u) << "see 3-screen-granted-input-missing.png";
  EXPECT_LT(marks[0], -20) << "the mark is not on the screen-sharing row";

  // The panel's "Allow" for remote control asks again: a new dialog.
  // It stays above the host's hint that tells what to answer.
  input->click(panel->right() - 41, allowY);
  button = dialogOnTop(
      [](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& w) { return w.title == kHintTitle; });
      },
      "4-dialog-again.png");
  ASSERT_TRUE(button) << "Allow did not ask again\n" << host->output();
  share(*button, true, "4-dialog-again");
  EXPECT_TRUE(host->waitFor("the desktop shares 1 screen(s) and input")) << host->output();
  pause(1000);
  screen("5-all-granted.png");

  // A device: the picture is what a Wayland program drew.
  ASSERT_NO_FATAL_FAILURE(startWindow());
  pause(1000);
  screen("6-desktop-with-a-program.png");
  auto first = snapshot("7-first-device.png");
  ASSERT_TRUE(first);
  const auto box = findWindow(*first);
  ASSERT_TRUE(box) << "the program's window is not in the picture";
  EXPECT_EQ(quadrantsOff(*first, *box), "");

  // Pointer, click, wheel, a key and text land in the program, and the
  // clipboard goes both ways through XWayland's.
  const int x = box->x + box->width / 4, y = box->y + box->height / 4;
  char at[64];
  std::snprintf(at, sizeof at, "%.6f,%.6f", (x + 0.5) / 1280.0, (y + 0.5) / 720.0);
  const std::string fromDevice = "from the device \xE2\x9C\x93";
  auto run = client({"--ack",       "--quiet-frames",
                     "--pointer",   std::string("move,") + at,
                     "--sleep",     "0.3",
                     "--pointer",   std::string("down,") + at + ",left,1",
                     "--pointer",   std::string("up,") + at + ",left,1",
                     "--sleep",     "0.3",
                     "--pointer",   "scroll,0,-100",
                     "--sleep",     "0.3",
                     "--key",       "0",
                     "--text",      "hello",
                     "--clipboard", fromDevice,
                     "--sleep",     "4",
                     "--duration",  "7"});
  std::string pasted;
  for (int i = 0; i < 100 && pasted != fromDevice; ++i) {
    pause(50);
    pasted = xclip({"-o"});
  }
  EXPECT_EQ(pasted, fromDevice);
  Child copier({"xclip", "-selection", "clipboard", "-i", "-quiet"},
               {{"DISPLAY", gnome->display()}, {"XAUTHORITY", gnome->xauthority()}},
               "copied on the desktop");
  ASSERT_EQ(run->wait(30), 0) << run->errors();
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
  // 100 pixels up on the device are two wheel clicks down the page (mutter
  // gives a client 10 per click).
  std::vector<std::string> axes;
  for (const auto& line : lines()) {
    if (line.rfind("axis ", 0) == 0) axes.push_back(line);
  }
  EXPECT_EQ(axes, (std::vector<std::string>{"axis 0 10", "axis 0 10"}));
  EXPECT_EQ(typed(), "ahello") << window->output();
  std::vector<std::string> received;
  for (const auto& text : test::printedMessages(run->output(), "clipboard")) {
    received.push_back(text.get<std::string>());
  }
  EXPECT_NE(std::find(received.begin(), received.end(), "copied on the desktop"), received.end())
      << run->output();

  // A second device is served by the same grant: no new dialog.
  auto second = snapshot("8-second-device.png");
  ASSERT_TRUE(second);
  const auto again = findWindow(*second);
  ASSERT_TRUE(again) << "the program's window is not in the second picture";
  EXPECT_EQ(quadrantsOff(*second, *again), "");
  EXPECT_EQ(count(host->output(), "the desktop shares"), 2u) << host->output();
  EXPECT_TRUE(areas(screen("9-no-new-dialog.png"), kAccent, 3, 400).empty())
      << "a dialog shows; see 9-no-new-dialog.png";
}

// Someone who went through the welcome before, whose grant this portal does
// not keep (remote desktop is not persisted before xdg-desktop-portal
// 1.17): the dialog asks at every start, and the welcome, which opens when
// its wait for an answer ends, opens behind it.
TEST_F(GnomeEndToEndTest, AWelcomeThatOpensWhileTheDialogAsksStaysBehindIt) {
  startGnome();
  std::filesystem::create_directories(config.path() / "zyno-vivador");
  std::ofstream(config.path() / "zyno-vivador" / "defaults.json") << "{\"didOnboard\": true}\n";
  startHost();
  const auto button = dialogOnTop(
      [](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& w) { return w.title == "Welcome to Zyno Vivador"; });
      },
      "onboarded-dialog-above-the-welcome.png");
  ASSERT_TRUE(button) << host->output();
}

TEST_F(GnomeEndToEndTest, TheHostsWindowsAreMatchedToItsInstalledDesktopEntry) {
  HeadlessGnome::Options options;
  // Installed: the entry, the program on the PATH, the icons (rendered
  // into the build folder's icons/hicolor) among the data folders.
  options.applications = {test::sourceDir() / "packaging/com.zynovivador.Host.desktop"};
  options.shellEnv["PATH"] =
      std::filesystem::path(ZYNO_VIVADOR).parent_path().string() + ":" + std::getenv("PATH");
  options.shellEnv["XDG_DATA_DIRS"] = test::binaryDir().string() + ":/usr/local/share:/usr/share";
  gnome = std::make_unique<HeadlessGnome>(options);
  startHost();
  // The panel and the welcome window, once both are up.
  std::vector<HeadlessGnome::Window> ours;
  for (int tries = 0; tries < 100 && ours.size() < 2; ++tries) {
    pause(100);
    ours.clear();
    for (const auto& window : gnome->windows()) {
      if (window.title.find("Zyno Vivador") != std::string::npos) ours.push_back(window);
    }
  }
  ASSERT_EQ(ours.size(), 2u) << "the host's windows did not open\n" << host->output();
  for (const auto& window : ours) {
    EXPECT_NE(window.wmClass, "") << window.title << " is not on XWayland";
    EXPECT_EQ(window.appId, "com.zynovivador.Host.desktop")
        << "\"" << window.title << "\" (WM_CLASS " << window.wmClass << ") is not the host's";
  }
  input = gnome->input();
  input->tap(125);  // the Super key: the overview shows the host's name and icon
  pause(1500);
  screen("identity-overview.png");
}

TEST_F(GnomeEndToEndTest, WithNoXWaylandTheHostServesThePortalAndSaysWhatItLacks) {
  startGnome(false);
  startHost();
  EXPECT_TRUE(host->waitFor("through its desktop portal")) << host->output();
  EXPECT_TRUE(host->waitFor("has no XWayland; no tray and no windows")) << host->output();
  EXPECT_TRUE(host->waitFor("the clipboard is unavailable on this Wayland desktop"))
      << host->output();
  // Nothing of the host's covers GNOME's dialog here.
  std::optional<Box> button;
  for (int tries = 0; tries < 40 && !button; ++tries) {
    pause(250);
    const auto found = areas(screen("no-x11-dialog.png"), kAccent, 3, 400);
    if (!found.empty()) button = found.front();
  }
  ASSERT_TRUE(button) << "GNOME's dialog did not show; see no-x11-dialog.png\n" << gnome->log();
  share(*button, true, "no-x11-dialog");
  EXPECT_TRUE(host->waitFor("the desktop shares 1 screen(s) and input")) << host->output();
  ASSERT_NO_FATAL_FAILURE(startWindow());
  pause(1000);
  auto picture = snapshot("no-x11-device.png");
  ASSERT_TRUE(picture);
  const auto box = findWindow(*picture);
  ASSERT_TRUE(box) << "the program's window is not in the picture";
  EXPECT_EQ(quadrantsOff(*picture, *box), "");
}

}  // namespace
}  // namespace zyno
