// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11PrivacyAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

TEST(X11PrivacyAccessTest, ADisplayThatOpensAllowsCaptureAndEventsWithXTest) {
  auto server = PrivateXServer::start({640, 480});
  X11PrivacyAccess access(server->display());
  EXPECT_TRUE(access.canCapture());
  EXPECT_TRUE(access.canPostEvents());
  EXPECT_TRUE(access.requestCapture());
  EXPECT_TRUE(access.requestPostEvents());
}

TEST(X11PrivacyAccessTest, ADisplayThatIsGoneAllowsNeither) {
  auto server = PrivateXServer::start({640, 480});
  X11PrivacyAccess access(server->display());
  server->stop();
  EXPECT_FALSE(access.canCapture());
  EXPECT_FALSE(access.canPostEvents());
  EXPECT_FALSE(access.requestCapture());
}

TEST(X11PrivacyAccessTest, AServerWithoutXTestAllowsCaptureButNoEvents) {
  // Xvfb writes the display number it picked to standard output.
  test::Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp",
                    "-extension", "XTEST"});
  std::string number;
  for (int i = 0; i < 100 && number.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string out = xvfb.output();
    if (out.find('\n') != std::string::npos) number = out.substr(0, out.find('\n'));
  }
  ASSERT_FALSE(number.empty()) << xvfb.errors();
  X11PrivacyAccess access(":" + number);
  EXPECT_TRUE(access.canCapture());
  EXPECT_FALSE(access.canPostEvents());
  EXPECT_FALSE(access.requestPostEvents()) << "asking grants nothing on X11";
}

}  // namespace
}  // namespace zyno
