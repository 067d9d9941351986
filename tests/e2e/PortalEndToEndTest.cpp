// SPDX-License-Identifier: GPL-3.0-or-later
// The real zyno-vivador in a Wayland session of a headless mutter, served
// through the real desktop-portal frontend and a backend of the test's own
// that does what GNOME's does with mutter (with every dialog granted at
// once), driven by the reference client: the decoded picture is what a
// Wayland client drew on mutter's monitor, and the client's pointer, keys
// and text land in that Wayland client. There is no X display at all.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "host/HostSession.h"
#include "tests/support/HeadlessMutter.h"
#include "tests/support/HostProcess.h"
#include "tests/support/Pictures.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestClientPicture.h"
#include "tests/support/TestPortalBackend.h"

namespace zyno {
namespace {

using test::Child;
using test::HostProcess;
using test::readPng;
using Backend = test::TestPortalBackend;

// Latin accents, Cyrillic, CJK and an emoji between ASCII stops.
constexpr const char* kMixed = "Gr\u00FC\u00DFe.\u0416\u0443\u043A.\u65E5\u672C.\U0001F600";
// Levels (of 255) a flat area may be off after 4:2:0 and H.264 at 12 Mbit/s.
constexpr int kTolerance = 12;

// mutter places the test client's window where it likes.
std::optional<test::Box> findWindow(const RgbaImage& picture) {
  return test::findWindow(picture, test::kQuadrants, kTolerance);
}
std::string quadrantsOff(const RgbaImage& picture, const test::Box& window) {
  return test::quadrantsOff(picture, window, test::kQuadrants, kTolerance);
}

class PortalEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mutter = std::make_unique<test::HeadlessMutter>(1280, 720);
    window = std::make_unique<Child>(test::testClientArgv(), mutter->clientEnv());
    ASSERT_FALSE(waitForLine("ready", 10).empty()) << window->errors() << mutter->log();
    Backend::Policy policy;
    policy.mutterBus = mutter->pipewire().busAddress();
    backend = std::make_unique<Backend>(mutter->pipewire().busAddress(), policy);
    frontend = std::make_unique<test::TestPortalFrontend>(
        mutter->pipewire().busAddress(), backend->portalDir(), mutter->pipewire().clientEnv());
  }
  void TearDown() override {
    host.reset();
    frontend.reset();
    backend.reset();
    window.reset();
    mutter.reset();
  }

  // The host as a GNOME user starts it in their session: no X display,
  // mutter's Wayland socket, the session bus with the portal on it.
  // `defaults`: more entries of the defaults file, each with its comma.
  void startHost(const std::string& defaults = "") {
    std::filesystem::create_directories(config.path() / "zyno-vivador");
    std::ofstream(config.path() / "zyno-vivador" / "defaults.json")
        << "{\"didOnboard\": true" << defaults << "}\n";
    auto env = mutter->pipewire().clientEnv();
    for (const auto& [name, value] : mutter->clientEnv()) env[name] = value;
    env["XDG_SESSION_TYPE"] = "wayland";
    env["XDG_CONFIG_HOME"] = config.path().string();
    host = std::make_unique<HostProcess>(std::nullopt, true, env);
    auto printed = test::readPairing(*host);
    ASSERT_TRUE(printed) << host->output() << "\nfrontend: " << frontend->log();
    pairing = *printed;
  }
  std::unique_ptr<Child> client(std::vector<std::string> args) {
    return test::startClient(pairing, std::move(args));
  }
  // One client run that ends with a snapshot; the decoded picture.
  std::optional<RgbaImage> snapshot(const std::string& name) {
    const auto shot = dir.path() / name;
    auto run = client({"--ack", "--quiet-frames", "--duration", "3", "--snapshot", shot.string()});
    EXPECT_EQ(run->wait(30), 0) << run->errors() << host->output();
    EXPECT_NE(run->output().find("\"width\":1280,\"height\":720"), std::string::npos)
        << run->output();
    return readPng(shot);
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
  std::string mutterErrors() const {
    std::string text;
    for (const auto& call : backend->calls("Mutter.error")) text += call.args + "; ";
    return text;
  }

  std::unique_ptr<test::HeadlessMutter> mutter;
  std::unique_ptr<Child> window;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<test::TestPortalFrontend> frontend;
  test::TempDir config;
  test::TempDir dir;
  std::unique_ptr<HostProcess> host;
  test::Pairing pairing;
};

TEST_F(PortalEndToEndTest, TheDecodedPictureIsWhatAClientDrewAndASecondDeviceNeedsNoNewStart) {
  startHost();
  EXPECT_TRUE(host->waitFor("through its desktop portal")) << host->output();
  // mutter offers its own session here, but the person has not chosen it.
  EXPECT_TRUE(host->waitFor("sharing without asking is off")) << host->output();
  auto first = snapshot("first.png");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->width, 1280);
  const auto box = findWindow(*first);
  ASSERT_TRUE(box) << "the client's window is not in the picture";
  EXPECT_EQ(quadrantsOff(*first, *box), "");

  // The first device has left; the next one is served by the same grant.
  auto second = snapshot("second.png");
  ASSERT_TRUE(second);
  const auto again = findWindow(*second);
  ASSERT_TRUE(again) << "the client's window is not in the second picture";
  EXPECT_EQ(quadrantsOff(*second, *again), "");
  EXPECT_EQ(backend->calls("Start").size(), 1u);
  EXPECT_EQ(mutterErrors(), "");
  // The host asked for the cursor as metadata, which mutter then sends.
  auto selected = backend->calls("SelectSources");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_NE(selected[0].options.find("cursor_mode=4"), std::string::npos) << selected[0].options;
}

// With sharing without asking chosen, the portal asks nothing: mutter's own
// session opens for the device, serves its picture and its pointer, and
// closes when it leaves.
TEST_F(PortalEndToEndTest,
       WithDirectSharingChosenNobodyIsAskedAndTheSessionLastsAsLongAsTheDevice) {
  startHost(", \"directScreenSharing\": true");
  EXPECT_TRUE(host->waitFor("opens GNOME's direct session")) << host->output();
  auto picture = snapshot("direct.png");
  ASSERT_TRUE(picture);
  const auto box = findWindow(*picture);
  ASSERT_TRUE(box) << "the client's window is not in the picture\n" << host->output();
  EXPECT_EQ(quadrantsOff(*picture, *box), "");
  // The first start waited for the session it opened rather than failing.
  EXPECT_EQ(host->output().find("capture failed"), std::string::npos) << host->output();
  EXPECT_TRUE(host->waitFor("direct screen-sharing session with GNOME is closed"))
      << host->output();

  const int x = box->x + box->width / 4, y = box->y + box->height / 4;
  char at[64];
  std::snprintf(at, sizeof at, "%.6f,%.6f", (x + 0.5) / 1280.0, (y + 0.5) / 720.0);
  // A device moves the pointer once it shows the picture.
  auto run =
      client({"--ack", "--quiet-frames", "--sleep", "1", "--pointer", std::string("move,") + at,
              "--sleep", "0.2", "--pointer", std::string("down,") + at + ",left,1", "--pointer",
              std::string("up,") + at + ",left,1", "--duration", "2"});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  EXPECT_FALSE(waitForLine("button 272 1", 5).empty()) << window->output();
  EXPECT_FALSE(waitForLine("button 272 0", 5).empty()) << window->output() << host->output();
  // No request of the portal at all.
  EXPECT_EQ(backend->calls("CreateSession").size(), 0u);
  EXPECT_EQ(backend->calls("Start").size(), 0u);
}

TEST_F(PortalEndToEndTest, PointerWheelKeysAndTextLandAndTheDeviceIsToldWhatMutterCannotType) {
  startHost();
  auto picture = snapshot("where.png");
  ASSERT_TRUE(picture);
  const auto box = findWindow(*picture);
  ASSERT_TRUE(box) << "the client's window is not in the picture";
  // The middle of the window's top-left quadrant, in the stream's 0..1.
  const int x = box->x + box->width / 4, y = box->y + box->height / 4;
  char at[64];
  std::snprintf(at, sizeof at, "%.6f,%.6f", (x + 0.5) / 1280.0, (y + 0.5) / 720.0);
  // A headless mutter has no keyboard: its seat gains one (and the client its
  // wl_keyboard, map and focus) only with the first key of the remote desktop
  // session's virtual keyboard, and that key reaches no client. A Shift
  // press (macOS key code 56), which types nothing, stands in for that first
  // key; a desktop with a keyboard of its own has no such gap.
  auto run = client({"--ack",      "--quiet-frames",
                     "--pointer",  std::string("move,") + at,
                     "--sleep",    "0.2",
                     "--pointer",  std::string("down,") + at + ",left,1",
                     "--pointer",  std::string("up,") + at + ",left,1",
                     "--pointer",  "scroll,0,-100",
                     "--sleep",    "0.2",
                     "--pointer",  "scroll,0,-30",
                     "--key",      "56",
                     "--sleep",    "0.5",
                     "--key",      "0",
                     "--text",     "h\u00E9llo",
                     "--text",     kMixed,
                     "--sleep",    "1",
                     "--duration", "3"});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  EXPECT_EQ(mutterErrors(), "");
  // The pointer enters the window or moves in it, where it was sent (give or
  // take the pixel the edge of the colour box may be off by).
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
  // gives a client 10 per click); 30 are a smooth 30.
  std::vector<std::string> axes;
  for (const auto& line : lines()) {
    if (line.rfind("axis ", 0) == 0) axes.push_back(line);
  }
  EXPECT_EQ(axes, (std::vector<std::string>{"axis 0 10", "axis 0 10", "axis 0 30"}));
  // The key by its code, the text by keysyms. Mutter 43 types a keysym only
  // with a key of its current layout and drops any other ("No keycode found
  // for keyval"); it binds no spare key, and neither its remote-desktop
  // interface nor the portal changes its map. So on its US map only the
  // ASCII arrives, the host sends no keysym mutter would drop, and the
  // device is told, once per text, which characters were not typed.
  EXPECT_EQ(typed(), "ahllo" + std::string("Gre...")) << window->output();
  for (const auto& call : backend->calls("NotifyKeyboardKeysym")) {
    const long keysym = std::strtol(call.args.c_str(), nullptr, 10);
    EXPECT_TRUE(keysym < 0x80 || keysym >= 0xFF00) << "a keysym mutter drops: " << call.args;
  }
  std::vector<std::string> notices;
  std::istringstream printed(run->output());
  for (std::string line; std::getline(printed, line);) {
    const auto message = nlohmann::json::parse(line, nullptr, false);
    if (message.is_object() && message.contains("notice")) {
      notices.push_back(message["notice"]["_0"].get<std::string>());
    }
  }
  const std::string told = HostSession::notTypedNotice;
  EXPECT_EQ(notices, (std::vector<std::string>{
                         told + "\u00E9",
                         told + "\u00FC \u00DF \u0416 \u0443 \u043A \u65E5 \u672C \U0001F600"}))
      << run->output();
  EXPECT_EQ(backend->calls("Start").size(), 1u);
}

TEST_F(PortalEndToEndTest, AClientThatDrawsItsOwnCursorGetsItsPlaceAndShapeFromTheStream) {
  startHost();
  auto picture = snapshot("where.png");
  ASSERT_TRUE(picture);
  const auto box = findWindow(*picture);
  ASSERT_TRUE(box) << "the client's window is not in the picture";
  // A place on mutter's background, away from the window, and one inside it.
  std::optional<std::pair<double, double>> out;
  for (const auto& [fx, fy] : {std::pair{0.05, 0.05}, {0.95, 0.05}, {0.05, 0.95}, {0.95, 0.95}}) {
    const int px = int(fx * 1280), py = int(fy * 720);
    if (px < box->x - 20 || px > box->x + box->width + 20 || py < box->y - 20 ||
        py > box->y + box->height + 20) {
      out = {fx, fy};
      break;
    }
  }
  ASSERT_TRUE(out) << "the window covers every corner";
  const double inX = (box->x + box->width / 2 + 0.5) / 1280.0;
  const double inY = (box->y + box->height / 2 + 0.5) / 720.0;
  char outside[64], inside[64];
  std::snprintf(outside, sizeof outside, "move,%.6f,%.6f", out->first, out->second);
  std::snprintf(inside, sizeof inside, "move,%.6f,%.6f", inX, inY);
  auto run = client({"--ack", "--quiet-frames", "--local-cursor", "--pointer", outside, "--sleep",
                     "1", "--pointer", inside, "--sleep", "1", "--duration", "3"});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  EXPECT_EQ(mutterErrors(), "");

  // The places in the order reported; the picture came from mutter's
  // cursor metadata, which alone has one.
  std::vector<std::pair<float, float>> places;
  int images = 0;
  std::istringstream printed(run->output());
  for (std::string line; std::getline(printed, line);) {
    float x = 0, y = 0, hotX = 0, hotY = 0, w = 0, h = 0;
    int visible = 0;
    size_t png = 0;
    if (std::sscanf(line.c_str(), "cursor x=%f y=%f visible=%d", &x, &y, &visible) == 3 &&
        visible == 1) {
      places.push_back({x, y});
    } else if (std::sscanf(line.c_str(), "cursorImage hot=%f,%f size=%f,%f png=%zu", &hotX, &hotY,
                           &w, &h, &png) == 5) {
      EXPECT_GT(png, 0u) << line;
      // Mutter's cursors are a few dozen pixels of the 1280.
      EXPECT_GT(w * 1280, 4) << line;
      EXPECT_LT(w * 1280, 128) << line;
      ++images;
    }
  }
  EXPECT_GE(images, 1) << run->output();
  // Within two pixels of where the client put it, first outside, then inside.
  const auto near = [](std::pair<float, float> p, double x, double y) {
    return std::abs(p.first - x) * 1280 <= 2 && std::abs(p.second - y) * 720 <= 2;
  };
  const auto first = std::find_if(places.begin(), places.end(),
                                  [&](auto p) { return near(p, out->first, out->second); });
  ASSERT_NE(first, places.end()) << run->output();
  EXPECT_NE(std::find_if(first, places.end(), [&](auto p) { return near(p, inX, inY); }),
            places.end())
      << run->output();
}

}  // namespace
}  // namespace zyno
