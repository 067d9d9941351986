// SPDX-License-Identifier: GPL-3.0-or-later
// What a user sees and does, end to end: the real zyno-vivador on a private X
// server, the reference client over TLS on loopback. The picture the client
// decodes must be the picture on the screen; a change on the screen must
// arrive; the client's pointer and keys must land in an X client.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/HostProcess.h"
#include "tests/support/Pictures.h"
#include "tests/support/ReferenceClient.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/XDrawing.h"
#include "tests/support/XEventRecorder.h"

namespace zyno {
namespace {

using test::Child;
using test::compareBlocks;
using test::HostProcess;
using test::readPng;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Levels (of 255) a flat block's mean colour may be off after 4:2:0 and a
// lossy P frame at the default 12 Mbit/s; a wrong or stale block is off by far more.
constexpr int kTolerance = 12;

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = PrivateXServer::start({kWidth, kHeight});
    drawing = std::make_unique<test::XDrawing>(server->display());
  }

  // The desktop this host meets has a tray (a small trayer in the bottom
  // right corner, outside every block's checked middle) and a user who has
  // seen the welcome window: so neither the panel nor the welcome window
  // covers the picture or takes the input, as on a real desktop.
  void startDesktop() {
    test::writeOnboarded(config.path());
    tray = test::startTray(server->display());
  }

  void startHost() {
    startDesktop();
    host = std::make_unique<HostProcess>(
        server->display(), true,
        std::map<std::string, std::string>{{"XDG_CONFIG_HOME", config.path().string()}});
    auto printed = test::readPairing(*host);
    ASSERT_TRUE(printed) << host->output();
    pairing = *printed;
  }

  std::unique_ptr<Child> client(std::vector<std::string> args) {
    return test::startClient(pairing, std::move(args));
  }

  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<test::XDrawing> drawing;
  test::TempDir config;
  std::unique_ptr<Child> tray;
  std::unique_ptr<HostProcess> host;
  test::Pairing pairing;
  test::TempDir dir;
};

TEST_F(EndToEndTest, TheDecodedPictureIsTheScreenAndChangesArrive) {
  drawing->drawPattern(kWidth, kHeight, 0);
  drawing->sync();
  ASSERT_NO_FATAL_FAILURE(startHost());

  const auto first = dir.path() / "first.png";
  auto run = client({"--ack", "--quiet-frames", "--duration", "3", "--snapshot", first.string()});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  EXPECT_NE(run->output().find("\"width\":1280,\"height\":720"), std::string::npos)
      << run->output();
  auto picture = readPng(first);
  ASSERT_TRUE(picture) << run->errors();
  ASSERT_EQ(picture->width, kWidth);
  ASSERT_EQ(picture->height, kHeight);
  auto check = compareBlocks(test::XDrawing::picture(kWidth, kHeight, 0), *picture, kTolerance);
  EXPECT_EQ(check.wrong, 0) << check.wrong << " of " << check.blocks << " blocks off, worst by "
                            << check.worst;

  // A client watching while the picture changes sees the new one.
  const auto second = dir.path() / "second.png";
  auto watching =
      client({"--ack", "--quiet-frames", "--duration", "4", "--snapshot", second.string()});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  drawing->drawPattern(kWidth, kHeight, 1);
  drawing->sync();
  ASSERT_EQ(watching->wait(30), 0) << watching->errors();
  picture = readPng(second);
  ASSERT_TRUE(picture);
  check = compareBlocks(test::XDrawing::picture(kWidth, kHeight, 1), *picture, kTolerance);
  EXPECT_EQ(check.wrong, 0) << "after the change: " << check.wrong << " of " << check.blocks
                            << " blocks off, worst by " << check.worst;
}

TEST_F(EndToEndTest, PointerAndKeysFromTheClientLandInAnXClient) {
  test::XEventRecorder recorder(server->display());
  ASSERT_NO_FATAL_FAILURE(startHost());
  // Move to the middle, click, then type "a" (key code 0) and text.
  auto run = client({"--ack",      "--quiet-frames",
                     "--pointer",  "move,0.5,0.5",
                     "--sleep",    "0.2",
                     "--pointer",  "down,0.5,0.5,left,1",
                     "--pointer",  "up,0.5,0.5,left,1",
                     "--sleep",    "0.2",
                     "--key",      "0",
                     "--text",     "héllo",
                     "--sleep",    "1",
                     "--duration", "3"});
  ASSERT_EQ(run->wait(30), 0) << run->errors();
  using Type = test::XEventRecorder::Record::Type;
  EXPECT_TRUE(recorder.waitFor(
      [](const auto& records) {
        bool moved = false, pressed = false, released = false;
        for (auto& r : records) {
          moved = moved || (r.type == Type::motion && std::abs(r.x - kWidth / 2) <= 1 &&
                            std::abs(r.y - kHeight / 2) <= 1);
          pressed = pressed || (r.type == Type::buttonPress && r.button == 1);
          released = released || (r.type == Type::buttonRelease && r.button == 1);
        }
        return moved && pressed && released;
      },
      5))
      << "the pointer move and the click did not arrive";
  EXPECT_EQ(recorder.waitForText("ahéllo"), "ahéllo");
}

}  // namespace
}  // namespace zyno
