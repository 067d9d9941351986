// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11PrivacyAccess.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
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

// Keeps an X display number (":5") from being served again while it lives. A
// server started with -displayfd, as every test's is, takes the first number
// whose abstract socket "@/tmp/.X11-unix/X<n>" it can bind: binding it here
// (without listening, so a client that tries it is refused) makes them pass
// this one by.
class DisplayNumberHold {
 public:
  explicit DisplayNumberHold(const std::string& display) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~DisplayNumberHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  DisplayNumberHold(const DisplayNumberHold&) = delete;
  DisplayNumberHold& operator=(const DisplayNumberHold&) = delete;
  // False when another server took the number first.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

TEST(X11PrivacyAccessTest, ADisplayThatIsGoneAllowsNeither) {
  // A test beside this one that starts its server the moment ours is gone is
  // given the same number (the lowest free one), and the checks would reach
  // that server. So the number is held once ours has stopped; in the rare run
  // where another server got in first, start over with a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto server = PrivateXServer::start({640, 480});
    const std::string display = server->display();
    X11PrivacyAccess access(display);
    server->stop();
    DisplayNumberHold hold(display);
    if (!hold.held()) continue;
    EXPECT_FALSE(access.canCapture());
    EXPECT_FALSE(access.canPostEvents());
    EXPECT_FALSE(access.requestCapture());
    return;
  }
  FAIL() << "another X server took the display number each time ours stopped";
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

// The texts are facts of X11, read without a server: the device and the
// "Allow" refusals name the display and XTEST, word for word as they always
// have.
TEST(X11PrivacyAccessTest, TheTextsNameTheDisplayAndXTest) {
  const X11PrivacyAccess access(":never-opened");
  struct Case {
    const char* permission;
    PrivacyHelp help;
    PrivacyHelp expected;
  };
  const Case cases[] = {
      {"capture",
       access.captureHelp(),
       {"Almost there: Zyno Vivador couldn't read this computer's X display. Check that it runs "
        "in your desktop session.",
        "Zyno Vivador cannot read your screen",
        "The X display it serves refused to let it read the screen, or is gone. Start Zyno "
        "Vivador inside your desktop session, as the user who is logged in, so that it can open "
        "the display named in DISPLAY."}},
      {"events",
       access.postEventsHelp(),
       {"To control your computer, Zyno Vivador needs the XTEST extension, which this X server "
        "doesn't offer.",
        "Zyno Vivador cannot move the pointer or type",
        "The X server runs without the XTEST extension, through which programs send pointer and "
        "key events. Start the X server with XTEST enabled: it is on unless the server was "
        "started with \"-extension XTEST\" or a configuration that disables it."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permission);
    EXPECT_EQ(c.help.notice, c.expected.notice);
    EXPECT_EQ(c.help.title, c.expected.title);
    EXPECT_EQ(c.help.detail, c.expected.detail);
  }
}

}  // namespace
}  // namespace zyno
