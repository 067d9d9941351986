// SPDX-License-Identifier: GPL-3.0-or-later
// The real zyno-vivador on a private Xvfb as a desktop user meets it: its
// icon in an XEmbed tray (trayer) or registered with a StatusNotifier
// watcher, the panel a click or "Activate" opens next to it, the panel as
// a window when there is no tray, a tray that comes late, a second start
// that hands over to the first, and no window at all on a private X server
// of its own. Windows are found with xwininfo and xdotool, as another
// program sees them.

#include <signal.h>

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/TestStatusNotifierWatcher.h"

namespace zyno::test {
namespace {

constexpr PrivateXServer::Options kScreen{1280, 800};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Runs Qt's loop (the test watcher answers there) until `done` or time-out.
template <typename Pred>
bool waitUntil(Pred done, double seconds = 20) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class TrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ui-tray-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  void SetUp() override {
    server = PrivateXServer::start(kScreen);
    // The welcome window was seen before: only the panel and the icon show.
    writeOnboarded(config.path());
  }

  std::map<std::string, std::string> hostEnv(std::optional<std::string> bus = {}) {
    std::map<std::string, std::string> env{{"XDG_CONFIG_HOME", config.path().string()},
                                           {"XDG_RUNTIME_DIR", runtime.path().string()}};
    if (bus) env["DBUS_SESSION_BUS_ADDRESS"] = *bus;
    return env;
  }
  std::unique_ptr<HostProcess> startHost(std::optional<std::string> bus = {}) {
    auto host = std::make_unique<HostProcess>(server->display(), true, hostEnv(bus));
    EXPECT_TRUE(host->waitFor("Ready for a device")) << host->output();
    return host;
  }
  void startTray() { tray = test::startTray(server->display(), {"top", 24}); }

  std::string x(std::vector<std::string> argv) {
    std::string out;
    run(std::move(argv), &out, 20, {{"DISPLAY", server->display()}});
    return out;
  }

  // The host's icon embedded in the tray: a window named "zyno-vivador"
  // of the host's class under another client's window, in root coordinates.
  // Qt maps the icon as a top-level window at the origin before the tray
  // reparents it; that one is not the icon yet, and a click there hits the
  // bare root. The root's own children are the least indented lines. Once
  // embedded, the icon sits partly off screen until trayer has laid its
  // panel out: only an icon wholly on the screen is where a person clicks.
  std::optional<Geometry> trayIcon() {
    std::istringstream tree(x({"xwininfo", "-root", "-tree"}));
    std::regex line(
        R"(^(\s+)0x[0-9a-f]+ "zyno-vivador": \("zyno-vivador" "zyno-vivador"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    std::regex child(R"(^(\s+)0x[0-9a-f]+ )");
    std::string text;
    std::smatch m;
    std::optional<long> topLevel;
    while (std::getline(tree, text)) {
      if (!topLevel && std::regex_search(text, m, child)) {
        topLevel = m[1].length();
      }
      if (std::regex_search(text, m, line) && topLevel && m[1].length() > *topLevel) {
        Geometry g{std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])};
        if (g.width > 1 && g.x >= 0 && g.y >= 0 && g.x + g.width <= kScreen.width &&
            g.y + g.height <= kScreen.height) {
          return g;
        }
      }
    }
    return std::nullopt;
  }

  // The shown window titled `title` ("Zyno Vivador" is the panel).
  std::optional<Geometry> shownWindow(const std::string& title = "Zyno Vivador") {
    std::string ids = x({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    std::istringstream lines(ids);
    std::string id;
    if (!std::getline(lines, id) || id.empty()) return std::nullopt;
    std::string shell = x({"xdotool", "getwindowgeometry", "--shell", id});
    Geometry g;
    std::smatch m;
    for (auto [key, field] :
         {std::pair{"X", &g.x}, {"Y", &g.y}, {"WIDTH", &g.width}, {"HEIGHT", &g.height}}) {
      if (std::regex_search(shell, m, std::regex(std::string(key) + "=(-?\\d+)"))) {
        *field = std::stoi(m[1]);
      }
    }
    return g;
  }
  // Names of every mapped window with a name, on `display`.
  // `env` adds to DISPLAY (XAUTHORITY for a server not started here).
  std::vector<std::string> namedShownWindows(const std::string& display,
                                             std::map<std::string, std::string> env = {}) {
    env["DISPLAY"] = display;
    std::string out;
    run({"xdotool", "search", "--onlyvisible", "--name", "."}, &out, 20, env);
    std::vector<std::string> names;
    std::istringstream ids(out);
    for (std::string id; std::getline(ids, id);) {
      if (id.empty()) continue;
      std::string name;
      run({"xdotool", "getwindowname", id}, &name, 20, env);
      names.push_back(name);
    }
    return names;
  }

  void clickAt(int px, int py) {
    x({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "1"});
  }

  std::unique_ptr<PrivateXServer> server;
  TempDir config;
  TempDir runtime;
  std::unique_ptr<Child> tray;
};

TEST_F(TrayTest, InAnXEmbedTrayAClickOnTheIconOpensThePanelNextToItAndAnotherClosesIt) {
  startTray();
  auto host = startHost();
  std::optional<Geometry> icon;
  ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon()).has_value(); })) << host->output();
  // With a tray the panel waits for a click.
  EXPECT_FALSE(shownWindow());

  // One click opens it: the host listens on the icon before Qt maps it.
  clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
  std::optional<Geometry> panel;
  ASSERT_TRUE(waitUntil([&] { return (panel = shownWindow()).has_value(); }))
      << host->output() << "\nclicked the icon at " << icon->x << "," << icon->y << "\n"
      << x({"xwininfo", "-root", "-tree"});
  EXPECT_EQ(panel->width, 340);
  // Under the icon (a tray at the top), kept on the 1280-pixel screen, and
  // across from the icon as far as the screen allows.
  EXPECT_GE(panel->y, icon->y + icon->height);
  EXPECT_LE(panel->y, icon->y + icon->height + 10);
  EXPECT_LE(panel->x + panel->width, 1280);
  EXPECT_GE(panel->x + panel->width, icon->x + icon->width / 2);

  clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
  EXPECT_TRUE(waitUntil([&] { return !shownWindow(); }));
  // Escape closes it too.
  clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2);
  ASSERT_TRUE(waitUntil([&] { return shownWindow().has_value(); }));
  x({"xdotool", "key", "Escape"});
  EXPECT_TRUE(waitUntil([&] { return !shownWindow(); }));
}

TEST_F(TrayTest, WithAStatusNotifierWatcherTheHostRegistersAnItemWhoseActivateOpensThePanel) {
  PrivateBus bus(PrivateBus::Type::session);
  TestStatusNotifierWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.registered());
  auto host = startHost(bus.address());
  ASSERT_TRUE(waitUntil([&] { return !watcher.items().empty(); })) << host->output();
  EXPECT_FALSE(shownWindow());
  std::string item = watcher.items().front();
  ASSERT_TRUE(watcher.activate(item, 0, 0));
  EXPECT_TRUE(waitUntil([&] { return shownWindow().has_value(); })) << host->output();
}

TEST_F(TrayTest, WithoutATrayThePanelIsAWindowFromTheStart) {
  auto host = startHost();
  std::optional<Geometry> panel;
  ASSERT_TRUE(waitUntil([&] { return (panel = shownWindow()).has_value(); })) << host->output();
  EXPECT_EQ(panel->width, 340);
  EXPECT_FALSE(trayIcon());
}

TEST_F(TrayTest, ATrayStartedAfterTheHostStillGetsTheIcon) {
  auto host = startHost();
  ASSERT_TRUE(waitUntil([&] { return shownWindow().has_value(); }));
  startTray();
  EXPECT_TRUE(waitUntil([&] { return trayIcon().has_value(); }, 30)) << host->output();
}

class TrayHandOverTest : public TrayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TrayHandOverTest, ASecondStartBringsUpTheFirstOnesPanelAndExits) {
  const bool sessionBus = GetParam();
  std::unique_ptr<PrivateBus> bus;
  if (sessionBus) bus = std::make_unique<PrivateBus>(PrivateBus::Type::session);
  std::optional<std::string> address;
  if (bus) address = bus->address();
  startTray();
  auto first = startHost(address);
  ASSERT_TRUE(waitUntil([&] { return trayIcon().has_value(); })) << first->output();
  EXPECT_FALSE(shownWindow());
  if (bus) {
    EXPECT_TRUE(bus->waitForName("com.zynovivador.Host", 10));
  }

  HostProcess second(server->display(), true, hostEnv(address));
  EXPECT_EQ(second.stop(0, 20), 0) << second.output();
  EXPECT_THAT(second.output(), ::testing::Not(::testing::HasSubstr("Pairing key")));
  EXPECT_TRUE(waitUntil([&] { return shownWindow().has_value(); })) << first->output();
  // The first one serves on.
  EXPECT_EQ(::kill(first->pid(), 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, TrayHandOverTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SessionBus" : "Socket"; });

TEST_F(TrayTest, OnItsOwnPrivateXServerTheHostShowsNoWindow) {
  HostProcess host(std::nullopt, true, hostEnv());
  std::smatch m;
  std::string out;
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();
  out = host.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("serving the private X display (:\\d+)")))
      << out;
  // Only the host holds its server's cookie; without it the search below
  // would find nothing because it reached nothing.
  const std::map<std::string, std::string> cookies{
      {"XAUTHORITY",
       (runtime.path() / ("zyno-vivador-" + std::to_string(host.pid()) + ".xauth")).string()}};
  std::string reached;
  ASSERT_EQ(run({"xdotool", "getmouselocation"}, &reached, 20,
                {{"DISPLAY", m[1]}, {"XAUTHORITY", cookies.at("XAUTHORITY")}}),
            0)
      << reached;
  // Time for a window or an icon to appear, were there any.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_THAT(namedShownWindows(m[1], cookies), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zyno::test
