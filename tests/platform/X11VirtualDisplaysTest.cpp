// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11VirtualDisplays.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "base/AsioQueue.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/X11Displays.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/PrivateXorg.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDrawing.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "Zyno Vivador Display";
const std::vector<VirtualDisplayMode> kModes = {{1440, 900, 60}, {1680, 1050, 60}, {1280, 800, 60}};

// What `xrandr` itself reports, so the checks do not go through our own
// RandR code.
struct XrandrView {
  std::string display;

  std::string run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"xrandr", "-d", display});
    std::string out;
    EXPECT_EQ(test::run(args, &out, 20), 0) << out;
    return out;
  }
  // " 1: Zyno Vivador Display 1440/381x900/238+1920+0  none" -> the line.
  std::vector<std::string> monitors() const {
    std::vector<std::string> lines;
    std::string out = run({"--listmonitors"});
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.find(':') != std::string::npos && !line.starts_with("Monitors"))
        lines.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return lines;
  }
  std::optional<std::string> monitor(const std::string& name) const {
    for (auto& line : monitors()) {
      if (line.find(name) != std::string::npos) return line;
    }
    return std::nullopt;
  }
  std::string screenSize() const {
    std::smatch m;
    std::string out = run({"--current"});
    if (std::regex_search(out, m, std::regex("current (\\d+) x (\\d+)"))) {
      return m[1].str() + "x" + m[2].str();
    }
    return "";
  }
  // The block of `xrandr --verbose` for one output, up to the next output.
  std::string output(const std::string& name) const {
    std::string out = run({"--verbose"});
    size_t start = out.find("\n" + name + " ");
    if (start == std::string::npos) return "";
    // Its details are indented; the next output's line is not.
    size_t end = start + 1;
    while ((end = out.find('\n', end)) != std::string::npos && end + 1 < out.size() &&
           (out[end + 1] == ' ' || out[end + 1] == '\t')) {
      ++end;
    }
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
};

// Geometry of a monitor line: "1440/381x900/238+1920+0".
std::string geometry(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("(\\d+)/\\d+x(\\d+)/\\d+\\+(\\d+)\\+(\\d+)"))) {
    return "";
  }
  return m[1].str() + "x" + m[2].str() + "+" + m[3].str() + "+" + m[4].str();
}

class X11VirtualDisplaysTest : public ::testing::Test {
 protected:
  void start(PrivateXServer::Options options = {1920, 1080}) {
    server = PrivateXServer::start(options);
    xrandr.display = server->display();
    virtualDisplays = X11VirtualDisplays::create(server->display());
    displays = X11Displays::create(server->display());
  }

  std::unique_ptr<PrivateXServer> server;
  XrandrView xrandr;
  std::shared_ptr<VirtualDisplays> virtualDisplays;
  std::shared_ptr<Displays> displays;
};

TEST_F(X11VirtualDisplaysTest, GrowsTheScreenForAMonitorWithNoOutputAndRemovesBothAgain) {
  start();
  const auto before = xrandr.monitors();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(xrandr.screenSize(), "1920x1080");

  auto display = virtualDisplays->create(kName, kModes);
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->exists());

  auto line = xrandr.monitor(kName);
  ASSERT_TRUE(line) << "monitors: " << ::testing::PrintToString(xrandr.monitors());
  EXPECT_EQ(geometry(*line), "1440x900+1920+0");
  EXPECT_EQ(line->find("screen"), std::string::npos) << *line;  // no output behind it
  EXPECT_EQ(xrandr.screenSize(), "3360x1080");

  // An ordinary display for the rest of the host: listed with its bounds and
  // name, its id being what the handle says.
  auto ids = displays->activeDisplayIDs();
  ASSERT_NE(std::find(ids.begin(), ids.end(), display->id()), ids.end());
  EXPECT_EQ(displays->bounds(display->id()), (Rect{{1920, 0}, {1440, 900}}));
  EXPECT_EQ(displays->modePixelSize(display->id()), (Size{1440, 900}));
  EXPECT_EQ(displays->name(display->id()), kName);
  EXPECT_NE(displays->mainDisplayID(), display->id());

  // A second one of the same name is refused while the first is there.
  EXPECT_FALSE(virtualDisplays->create(kName, kModes));
  EXPECT_EQ(xrandr.monitors().size(), 2u);

  display.reset();
  EXPECT_EQ(xrandr.monitors(), before);
  EXPECT_EQ(xrandr.screenSize(), "1920x1080");
  EXPECT_EQ(displays->activeDisplayIDs().size(), 1u);
}

TEST_F(X11VirtualDisplaysTest, IsCapturedLikeAnyOtherDisplay) {
  start({1280, 720});
  auto display = virtualDisplays->create(kName, kModes);
  ASSERT_TRUE(display);

  auto capture = X11ScreenCapture::create(server->display());
  auto listed = capture->shareableDisplays();
  auto entry = std::find_if(listed.begin(), listed.end(),
                            [&](const CaptureDisplay& d) { return d.id == display->id(); });
  ASSERT_NE(entry, listed.end());
  EXPECT_EQ(*entry, (CaptureDisplay{display->id(), 1440, 900}));

  // White on the virtual display's left half, black elsewhere, and white on
  // the main display's right edge: a capture of the wrong area shows it.
  test::XDrawing drawing(server->display());
  drawing.fill({0, 0, 2720, 900, 0x000000});
  drawing.fill({1280 - 100, 0, 100, 720, 0xFFFFFF});
  drawing.fill({1280, 0, 720, 900, 0xFFFFFF});
  drawing.sync();

  auto queue = AsioQueue::create("zyno.capture");
  test::Inbox<FrameRef> frames;
  CaptureConfig config;
  config.displayID = display->id();
  config.width = 1440;
  config.height = 900;
  config.showsCursor = false;
  auto stream = capture->createStream(
      config, *queue, [&](FrameRef f) { frames.push(std::move(f)); }, [](std::optional<Error>) {});
  stream->start();
  ASSERT_TRUE(frames.waitFor(1, 5s));
  FrameRef frame = frames.items().at(0);
  stream->stop();
  queue->shutdown();

  ASSERT_EQ(frame->width, 1440);
  ASSERT_EQ(frame->height, 900);
  auto luma = [&](int x, int y) { return frame->planes[0][y * frame->strides[0] + x]; };
  EXPECT_GT(luma(10, 450), 200);  // the white block at the display's left
  EXPECT_GT(luma(700, 450), 200);
  EXPECT_LT(luma(740, 450), 40);  // black to its right
  EXPECT_LT(luma(1430, 890), 40);
}

TEST_F(X11VirtualDisplaysTest, CountsAsGoneOnceRemovedFromOutsideAndStillGivesTheScreenBack) {
  start();
  auto display = virtualDisplays->create(kName, kModes);
  ASSERT_TRUE(display);
  xrandr.run({"--delmonitor", kName});
  EXPECT_FALSE(display->exists());

  // Someone else's monitor of the same name later is not ours.
  xrandr.run({"--setmonitor", kName, "640/100x480/100+0+0", "none"});
  EXPECT_FALSE(display->exists());
  display.reset();
  EXPECT_TRUE(xrandr.monitor(kName));
  EXPECT_EQ(xrandr.screenSize(), "1920x1080");
}

TEST_F(X11VirtualDisplaysTest, FailsWithoutTraceWhenTheScreenCannotGrowEnough) {
  // Xvfb's framebuffer cannot grow past the size it started with.
  start({5120, 1080});
  const auto before = xrandr.monitors();
  EXPECT_FALSE(virtualDisplays->create(kName, kModes));
  EXPECT_EQ(xrandr.monitors(), before);
  EXPECT_EQ(xrandr.screenSize(), "5120x1080");
}

// Makes a virtual display in a child process that then dies without cleaning
// up, as a killed host would.
void leaveALeftover(const std::string& display) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto made = X11VirtualDisplays::create(display);
    auto handle = made->create(kName, kModes);
    ::_exit(handle ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(X11VirtualDisplaysTest, RemovesALeftoverOfACrashedRunByItsName) {
  start();
  const auto before = xrandr.monitors();
  xrandr.run({"--setmonitor", "Another", "640/100x480/100+0+0", "none"});
  leaveALeftover(server->display());
  ASSERT_TRUE(xrandr.monitor(kName));
  ASSERT_EQ(xrandr.screenSize(), "3360x1080");

  EXPECT_EQ(virtualDisplays->removeLeftovers(kName), 1);
  EXPECT_FALSE(xrandr.monitor(kName));
  EXPECT_TRUE(xrandr.monitor("Another"));
  EXPECT_EQ(xrandr.screenSize(), "1920x1080");
  EXPECT_EQ(virtualDisplays->removeLeftovers(kName), 0);

  // And a new one can be made after it.
  auto display = virtualDisplays->create(kName, kModes);
  ASSERT_TRUE(display);
  EXPECT_EQ(geometry(*xrandr.monitor(kName)), "1440x900+1920+0");
}

TEST_F(X11VirtualDisplaysTest, LeavesTheDisplayOfAnotherRunningHostInPlace) {
  start();
  // Another host on the same X server, with a connection of its own.
  auto otherHost = X11VirtualDisplays::create(server->display());
  auto theirs = otherHost->create(kName, kModes);
  ASSERT_TRUE(theirs);

  EXPECT_EQ(virtualDisplays->removeLeftovers(kName), 0);
  EXPECT_TRUE(theirs->exists());
  EXPECT_EQ(geometry(*xrandr.monitor(kName)), "1440x900+1920+0");
  EXPECT_EQ(xrandr.screenSize(), "3360x1080");
  // Its name stays taken while it lives.
  EXPECT_FALSE(virtualDisplays->create(kName, kModes));

  // Its maker removes it as usual; then ours can be made.
  theirs.reset();
  EXPECT_FALSE(xrandr.monitor(kName));
  auto ours = virtualDisplays->create(kName, kModes);
  ASSERT_TRUE(ours);
  EXPECT_EQ(otherHost->removeLeftovers(kName), 0);
  EXPECT_TRUE(ours->exists());
}

// Xorg with the dummy driver has spare outputs: the display gets one of its
// own, with every mode offered.
class X11VirtualDisplaysOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xrandr.display = server.display();
    virtualDisplays = X11VirtualDisplays::create(server.display());
  }
  test::PrivateXorg server;
  XrandrView xrandr;
  std::shared_ptr<VirtualDisplays> virtualDisplays;
};

TEST_F(X11VirtualDisplaysOutputTest, LightsASpareOutputWithTheModesAndTurnsItOffAgain) {
  const auto before = xrandr.monitors();
  const std::string size = xrandr.screenSize();
  ASSERT_EQ(size, "1920x1080") << server.log();
  ASSERT_NE(xrandr.run({}).find("DUMMY1 disconnected"), std::string::npos);

  auto display = virtualDisplays->create(kName, kModes);
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->exists());
  auto line = xrandr.monitor(kName);
  ASSERT_TRUE(line) << ::testing::PrintToString(xrandr.monitors());
  EXPECT_EQ(geometry(*line), "1440x900+1920+0");
  EXPECT_TRUE(line->ends_with("DUMMY1")) << *line;
  // The automatic monitor of the lit output is replaced by ours.
  EXPECT_EQ(xrandr.monitors().size(), 2u);
  EXPECT_EQ(xrandr.screenSize(), "3360x1080");
  std::string output = xrandr.output("DUMMY1");
  EXPECT_NE(output.find("1440x900+1920+0"), std::string::npos) << output;
  for (const char* mode : {"1440x900", "1680x1050", "1280x800"}) {
    EXPECT_NE(output.find(std::string(kName) + " " + mode), std::string::npos) << mode;
  }

  // Turning the output off from outside ends it, as deleting its monitor does.
  xrandr.run({"--output", "DUMMY1", "--off"});
  EXPECT_FALSE(display->exists());

  display.reset();
  EXPECT_EQ(xrandr.monitors(), before);
  EXPECT_EQ(xrandr.screenSize(), size);
  EXPECT_EQ(xrandr.run({"--verbose"}).find(kName), std::string::npos) << "modes left behind";
}

TEST_F(X11VirtualDisplaysOutputTest, RemovesALeftoverOutputAndItsModes) {
  const auto before = xrandr.monitors();
  leaveALeftover(server.display());
  ASSERT_TRUE(xrandr.monitor(kName));
  ASSERT_NE(xrandr.output("DUMMY1").find("+1920+0"), std::string::npos);

  EXPECT_EQ(virtualDisplays->removeLeftovers(kName), 1);
  EXPECT_EQ(xrandr.monitors(), before);
  EXPECT_EQ(xrandr.screenSize(), "1920x1080");
  EXPECT_EQ(xrandr.run({"--verbose"}).find(kName), std::string::npos) << "modes left behind";
}

}  // namespace
}  // namespace zyno
