// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XScreenSaver.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

class XScreenSaverTest : public ::testing::Test {
 protected:
  void xset(const char* verb) {
    ASSERT_EQ(test::run({"xset", "-display", server->display(), "s", verb}, nullptr, 20), 0);
  }
  // Reads until `total` turn-offs were counted or five seconds have passed.
  int waitForTurnedOff(int total) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (count < total && std::chrono::steady_clock::now() < deadline) {
      pollfd p{saver->fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      count += saver->readTurnedOff();
    }
    return count;
  }

  std::unique_ptr<PrivateXServer> server = PrivateXServer::start();
  std::unique_ptr<x11::XScreenSaver> saver = x11::XScreenSaver::open(server->display());
  int count = 0;
};

TEST_F(XScreenSaverTest, CountsTheSaverTurningOffWhoeverEndsIt) {
  ASSERT_TRUE(saver);
  ASSERT_TRUE(saver->watchNotifications());
  xset("activate");  // on: not counted
  saver->reset();    // our own reset ends it as input would
  EXPECT_EQ(waitForTurnedOff(1), 1);
  xset("activate");
  xset("reset");
  EXPECT_EQ(waitForTurnedOff(2), 2);
}

TEST_F(XScreenSaverTest, SuspendsOnAServerWithTheExtensionAndOpensNothingElsewhere) {
  ASSERT_TRUE(saver);
  EXPECT_TRUE(saver->suspend(true));
  EXPECT_TRUE(saver->suspend(false));
  // An explicit unix display: no fall-back to TCP.
  EXPECT_FALSE(x11::XScreenSaver::open("unix:65000"));
}

}  // namespace
}  // namespace zyno
