// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/PrivateXServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/Error.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

// Gives the width in pixels of the screen at display, or -1 when the tool's output lacks the
// expected label. Both tools need a connection to the server, so a width also shows that it
// accepts clients.
int screenWidth(const std::string& display) {
  std::string out;
  if (test::run({"xdpyinfo"}, &out, 10, {{"DISPLAY", display}}) != 0) {
    // xdpyinfo is optional; fall back to xrandr, which the tests install.
    test::run({"xrandr", "--current"}, &out, 10, {{"DISPLAY", display}});
    auto at = out.find("current ");
    // The label is 8 characters long and stoi stops at the first non-digit, so "current 1920 x
    // 1080" gives 1920.
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 8));
  }
  auto at = out.find("dimensions:");
  // Skips the 11 characters of the label; stoi passes over the padding and stops at the "x"
  // between width and height.
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 11));
}

TEST(PrivateXServerTest, TwoServersSideBySideThenBothStop) {
  auto first = PrivateXServer::start();
  auto second = PrivateXServer::start({1280, 720});
  ASSERT_NE(first->display(), second->display());
  EXPECT_EQ(screenWidth(first->display()), 1920);
  EXPECT_EQ(screenWidth(second->display()), 1280);

  // Read before the servers go: reset() destroys the second object, and its pid could not be asked
  // for afterwards.
  const pid_t a = first->pid(), b = second->pid();
  first->stop();
  second.reset();
  // Signal 0 delivers nothing and only checks that the process exists. An exited child that nobody
  // has waited for still counts as existing, so this needs it reaped too.
  EXPECT_NE(::kill(a, 0), 0) << "first server still running";
  EXPECT_NE(::kill(b, 0), 0) << "second server still running";
  first->stop();  // idempotent
}

TEST(PrivateXServerTest, ScreenCanGrowForAVirtualDisplay) {
  auto server = PrivateXServer::start();
  std::string out;
  ASSERT_EQ(test::run({"xrandr", "--fb", "3840x1080"}, &out, 10, {{"DISPLAY", server->display()}}),
            0)
      << out;
  EXPECT_EQ(screenWidth(server->display()), 3840);
}

// Without a cookie no client gets in: not another user through the socket,
// not a program of this user that lacks this process's authority file. This
// process's own children inherit it through XAUTHORITY.
TEST(PrivateXServerTest, OnlyClientsWithItsCookieGetIn) {
  auto server = PrivateXServer::start({640, 480});
  struct stat info {};
  ASSERT_EQ(::stat(server->authorityFile().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  const char* inherited = std::getenv("XAUTHORITY");
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(inherited, server->authorityFile());

  struct Client {
    const char* who;
    // Put in front of the command; empty runs it as this user.
    std::vector<std::string> as;  // runs the client as another user
    std::map<std::string, std::string> env;
    bool admitted;
  };
  // Keeps the inherited XAUTHORITY path, but the 0600 mode checked above stops this user from
  // reading the file.
  const std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups"};
  const Client clients[] = {
      {"a child of this process", {}, {}, true},
      {"this user without the cookie", {}, {{"XAUTHORITY", "/dev/null"}}, false},
      {"another user", nobody, {}, false},
      {"another user without an authority file", nobody, {{"XAUTHORITY", "/dev/null"}}, false},
  };
  for (const Client& client : clients) {
    std::vector<std::string> argv = client.as;
    // The prefix has to come first, since setpriv runs whatever follows its own options.
    argv.insert(argv.end(), {"xrandr", "--current"});
    auto env = client.env;
    env["DISPLAY"] = server->display();
    std::string out;
    EXPECT_EQ(test::run(argv, &out, 10, env) == 0, client.admitted) << client.who << ": " << out;
  }
}

TEST(PrivateXServerTest, RejectsSizesBeyondItsFramebufferOrWithoutPixels) {
  // The first size is too wide, the second has no rows.
  for (PrivateXServer::Options options : {PrivateXServer::Options{6000, 1080}, {1920, 0}}) {
    try {
      PrivateXServer::start(options);
      ADD_FAILURE() << options.width << "x" << options.height << " started";
    } catch (const Error& error) {
      EXPECT_EQ(error.domain, PrivateXServer::errorDomain);
      EXPECT_EQ(error.code, static_cast<int>(PrivateXServer::Failure::unsupportedSize));
    }
  }
}

}  // namespace
}  // namespace zyno
