// SPDX-License-Identifier: GPL-3.0-or-later
// The real zyno-vivador in a Wayland session of a headless sway, driven by the
// reference client: the decoded picture is what a Wayland client drew, the
// client's pointer and keys land in that Wayland client. The session's X
// display is a private Xvfb standing in for XWayland: its root never shows a
// Wayland window, so a host that captured it would show none of the colours.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/HeadlessSway.h"
#include "tests/support/HostProcess.h"
#include "tests/support/Pictures.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestClientPicture.h"

namespace zyno {
namespace {

using test::Child;
using test::HostProcess;
using test::readPng;

using test::kQuadrants;
// Levels (of 255) a flat area may be off after 4:2:0 and H.264 at 12 Mbit/s.
constexpr int kTolerance = 12;

// sway gives the client's window its whole output.
std::string quadrantsOff(const RgbaImage& picture) {
  return test::quadrantsOff(picture, {0, 0, picture.width, picture.height}, kQuadrants, kTolerance);
}

class WaylandEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sway = std::make_unique<test::HeadlessSway>(1280, 720);
    window = std::make_unique<test::WaylandTestClient>(
        *sway, std::vector<uint32_t>(std::begin(kQuadrants), std::end(kQuadrants)));
    ASSERT_FALSE(window->waitForLine("ready", 10).empty()) << window->process().errors();
    xwayland = PrivateXServer::start({1280, 720});
  }
  // Without XWayland the host shows no windows and starts no Qt service that
  // happens to touch process-wide signal settings on its behalf.
  void startHost(std::map<std::string, std::string> session, bool withXWayland = true) {
    std::filesystem::create_directories(config.path() / "zyno-vivador");
    std::ofstream(config.path() / "zyno-vivador" / "defaults.json") << "{\"didOnboard\": true}\n";
    session["XDG_CONFIG_HOME"] = config.path().string();
    host = std::make_unique<HostProcess>(
        withXWayland ? std::optional<std::string>(xwayland->display()) : std::nullopt, true,
        session);
  }
  bool readPairing() {
    auto printed = test::readPairing(*host);
    if (printed) pairing = *printed;
    return printed.has_value();
  }
  std::unique_ptr<Child> client(std::vector<std::string> args) {
    return test::startClient(pairing, std::move(args));
  }
  std::map<std::string, std::string> swaySession() const {
    return {{"WAYLAND_DISPLAY", sway->socket()}, {"XDG_SESSION_TYPE", "wayland"}};
  }
  // What the Wayland client typed: the text of its key presses, in order.
  std::string typed() const {
    std::string text;
    for (const auto& line : window->lines()) {
      std::istringstream words(line);
      std::string word, code, state, t;
      words >> word >> code >> state >> t;
      if (word == "key" && state == "1" && t != "-") text += t;
    }
    return text;
  }

  void pasteWith(const std::string& reader, bool readerEnds);

  std::unique_ptr<test::HeadlessSway> sway;
  std::unique_ptr<test::WaylandTestClient> window;
  std::unique_ptr<PrivateXServer> xwayland;
  test::TempDir config;
  test::TempDir dir;
  std::unique_ptr<HostProcess> host;
  test::Pairing pairing;
};

TEST_F(WaylandEndToEndTest, TheDecodedPictureIsWhatAWaylandClientDrewNotTheXRoot) {
  startHost(swaySession());
  ASSERT_TRUE(readPairing()) << host->output();
  EXPECT_TRUE(host->waitFor("serving the Wayland desktop")) << host->output();
  const auto shot = dir.path() / "shot.png";
  auto run = client({"--ack", "--quiet-frames", "--duration", "3", "--snapshot", shot.string()});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  EXPECT_NE(run->output().find("\"width\":1280,\"height\":720"), std::string::npos)
      << run->output();
  auto picture = readPng(shot);
  ASSERT_TRUE(picture) << run->errors();
  ASSERT_EQ(picture->width, 1280);
  EXPECT_EQ(quadrantsOff(*picture), "");
}

TEST_F(WaylandEndToEndTest, PointerAndKeysFromTheClientLandInAWaylandClient) {
  startHost(swaySession());
  ASSERT_TRUE(readPairing()) << host->output();
  auto run = client({"--ack",      "--quiet-frames",
                     "--pointer",  "move,0.5,0.5",
                     "--sleep",    "0.2",
                     "--pointer",  "down,0.5,0.5,left,1",
                     "--pointer",  "up,0.5,0.5,left,1",
                     "--sleep",    "0.2",
                     "--key",      "0",
                     "--text",     "h\u00E9llo",
                     "--sleep",    "1",
                     "--duration", "3"});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  // The pointer enters the window or moves in it, at the output's middle.
  bool moved = false;
  for (const auto& line : window->lines()) {
    moved = moved || line == "motion 640 360" || line == "enter 640 360";
  }
  EXPECT_TRUE(moved) << "the pointer did not reach the middle";
  EXPECT_FALSE(window->waitForLine("button 272 1", 5).empty());
  EXPECT_FALSE(window->waitForLine("button 272 0", 5).empty());
  EXPECT_EQ(typed(), "ah\u00E9llo");
}

TEST_F(WaylandEndToEndTest, ClipboardTextGoesBothWaysThroughTheCompositor) {
  startHost(swaySession());
  ASSERT_TRUE(readPairing()) << host->output();
  ASSERT_TRUE(host->waitFor("Ready for a device")) << host->output();
  const std::string fromDevice = "from the device \xE2\x9C\x93";
  auto run = client({"--ack", "--quiet-frames", "--clipboard", fromDevice, "--sleep", "4",
                     "--request-clipboard", "--duration", "5.5"});
  // The device's text reaches a Wayland program's paste.
  std::string pasted;
  for (int i = 0; i < 100 && pasted != fromDevice; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Child paste({"wl-paste", "--no-newline"}, sway->clientEnv());
    if (paste.wait(10) == 0) pasted = paste.output();
  }
  EXPECT_EQ(pasted, fromDevice);
  // A Wayland program's copy is sent to the device: by the watcher, and again
  // in answer to the request; never the device's own text.
  Child copier({"wl-copy", "--foreground", "--type", "text/plain", "copied on the desktop"},
               sway->clientEnv());
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  std::vector<std::string> received;
  for (const auto& text : test::printedMessages(run->output(), "clipboard")) {
    received.push_back(text.get<std::string>());
  }
  EXPECT_EQ(received, (std::vector<std::string>{"copied on the desktop", "copied on the desktop"}))
      << run->output();
}

// A Wayland program pastes the device's text with `reader` (a shell line);
// the text is far more than the pipes between them hold. Afterwards a desktop
// program copies: the device must still hear of it, and the host must end
// cleanly when told to.
void WaylandEndToEndTest::pasteWith(const std::string& reader, bool readerEnds) {
  startHost(swaySession(), false);
  ASSERT_TRUE(readPairing()) << host->output();
  ASSERT_TRUE(host->waitFor("Ready for a device")) << host->output();
  const auto big = dir.path() / "big.txt";
  std::ofstream(big) << std::string(4'000'000, 'a');
  auto run = client({"--ack", "--quiet-frames", "--clipboard-file", big.string(), "--sleep", "10",
                     "--duration", "12"});
  bool offered = false;
  for (int i = 0; i < 100 && !offered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Child types({"wl-paste", "--list-types"}, sway->clientEnv());
    offered = types.wait(10) == 0 && types.output().find("text/plain") != std::string::npos;
  }
  ASSERT_TRUE(offered) << "the device's text never reached the clipboard";
  Child paste({"sh", "-c", reader}, sway->clientEnv());
  if (readerEnds) {
    EXPECT_GE(paste.wait(20), 0) << "the reader did not end";
  } else {
    // Time for the pipes to fill and the host's writing to stall.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  Child copier({"wl-copy", "--foreground", "--type", "text/plain", "copied on the desktop"},
               sway->clientEnv());
  EXPECT_EQ(run->wait(30), 0) << run->errors();
  std::vector<std::string> received;
  for (const auto& text : test::printedMessages(run->output(), "clipboard")) {
    received.push_back(text.get<std::string>());
  }
  EXPECT_EQ(received, std::vector<std::string>{"copied on the desktop"}) << run->output();
  // The reader's whole pipeline is in the group the shell leads.
  if (!readerEnds) ::kill(-paste.pid(), SIGKILL);
  EXPECT_EQ(host->stop(SIGTERM, 15), 0) << host->output();
}

TEST_F(WaylandEndToEndTest, AReaderThatHangsUpEarlyDoesNotEndTheHost) {
  pasteWith("wl-paste | head -c 10 > /dev/null", true);
}

TEST_F(WaylandEndToEndTest, AReaderThatNeverReadsDoesNotFreezeClipboardTracking) {
  pasteWith("wl-paste | sleep 60", false);
}

TEST_F(WaylandEndToEndTest, AWaylandSessionItCannotServeIsRefusedNotServedFromXWayland) {
  // A Wayland session whose compositor does not answer: the X display is
  // there, but it is XWayland's.
  startHost({{"WAYLAND_DISPLAY", sway->socket() + "-gone"}, {"XDG_SESSION_TYPE", "wayland"}});
  EXPECT_TRUE(host->waitFor("cannot serve", 20)) << host->output();
  EXPECT_EQ(host->stop(SIGTERM, 15), 1) << host->output();
  EXPECT_EQ(host->output().find("Pairing key"), std::string::npos);
}

}  // namespace
}  // namespace zyno
