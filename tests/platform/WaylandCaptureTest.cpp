// SPDX-License-Identifier: GPL-3.0-or-later
// The wlroots capture and displays against a real headless sway, with a
// Wayland client of the test's own painting known colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/AsioQueue.h"
#include "base/Error.h"
#include "platform/ColorConversion.h"
#include "platform/FramePool.h"
#include "platform/linux/wlroots/WlrDisplays.h"
#include "platform/linux/wlroots/WlrScreenCapture.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/HeadlessSway.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

// The quadrants the client paints first and after SIGUSR1.
constexpr uint32_t kFirst[] = {0xE02010, 0x10C040, 0x2040E0, 0xF0F0F0};
constexpr uint32_t kSecond[] = {0x101010, 0xE0E020, 0x20E0E0, 0x802080};

using test::showsQuadrants;

class WaylandCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sway = std::make_unique<test::HeadlessSway>(1280, 720);
    queue = AsioQueue::create("zyno.capture");
  }
  void TearDown() override {
    if (stream) stream->stop();
    if (queue) queue->shutdown();
    client.reset();
    sway.reset();
  }
  // The client paints kFirst, and kSecond on nextColours().
  void startClient() {
    std::vector<uint32_t> colours(std::begin(kFirst), std::end(kFirst));
    colours.insert(colours.end(), std::begin(kSecond), std::end(kSecond));
    client = std::make_unique<test::WaylandTestClient>(*sway, std::move(colours));
    ASSERT_FALSE(client->waitForLine("ready", 10).empty()) << client->process().errors();
  }
  CaptureConfig mainConfig(int width = 1280, int height = 720) {
    auto displays = WlrScreenCapture::create(sway->socket())->shareableDisplays();
    EXPECT_EQ(displays.size(), 1u);
    CaptureConfig config;
    config.displayID = displays.empty() ? 0 : displays[0].id;
    config.width = width;
    config.height = height;
    config.showsCursor = false;
    return config;
  }
  void startCapture(CaptureConfig config) {
    capture = WlrScreenCapture::create(sway->socket());
    stream = capture->createStream(
        config, *queue,
        [this](FrameRef f) {
          EXPECT_TRUE(queue->isCurrent());
          // Frames are not kept: each holds one of the stream's few buffers.
          Seen seen{f->width, f->height, 0};
          if (showsQuadrants(*f, kFirst)) seen.colours = 1;
          if (showsQuadrants(*f, kSecond)) seen.colours = 2;
          frames.push(seen);
        },
        [this](std::optional<Error> e) { stops.push(std::move(e)); });
    stream->start();
  }
  // Waits for a frame that shows the first (1) or second (2) colours: the
  // client's window may be mapped a frame or two after its first commit.
  bool waitForQuadrants(int colours, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!frames.waitFor(seen + 1, 200ms)) continue;
      auto all = frames.items();
      for (; seen < all.size(); ++seen) {
        if (all[seen].colours == colours) return true;
      }
    }
    return false;
  }

  struct Seen {
    int width = 0;
    int height = 0;
    int colours = 0;  // which of the client's pictures it showed; 0 none
  };

  std::unique_ptr<test::HeadlessSway> sway;
  std::unique_ptr<test::WaylandTestClient> client;
  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<ScreenCapture> capture;
  std::unique_ptr<CaptureStream> stream;
  test::Inbox<Seen> frames;
  test::Inbox<std::optional<Error>> stops;
};

TEST_F(WaylandCaptureTest, ListsOutputsAsDisplaysWithTheirSizeAndPlace) {
  auto capture = WlrScreenCapture::create(sway->socket())->shareableDisplays();
  ASSERT_EQ(capture.size(), 1u);
  EXPECT_EQ(capture[0].width, 1280);
  EXPECT_EQ(capture[0].height, 720);
  auto displays = WlrDisplays::create(sway->socket());
  ASSERT_EQ(displays->activeDisplayIDs(), std::vector<DisplayID>{capture[0].id});
  EXPECT_EQ(displays->mainDisplayID(), capture[0].id);
  EXPECT_EQ(displays->bounds(capture[0].id), (Rect{{0, 0}, {1280, 720}}));
  EXPECT_EQ(displays->modePixelSize(capture[0].id), (Size{1280, 720}));
  EXPECT_TRUE(displays->name(capture[0].id).has_value());
  EXPECT_FALSE(displays->bounds(capture[0].id + 777));
}

TEST_F(WaylandCaptureTest, AnAddedOutputIsReportedAndListed) {
  auto displays = WlrDisplays::create(sway->socket());
  auto main = AsioQueue::create("main");
  std::atomic<int> changes{0};
  auto subscription = displays->observeChanges(*main, [&] {
    EXPECT_TRUE(main->isCurrent());
    ++changes;
  });
  ASSERT_EQ(sway->swaymsg({"create_output"}), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (displays->activeDisplayIDs().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(displays->activeDisplayIDs().size(), 2u);
  while (changes.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(changes.load(), 1);
  // The new output sits beside the first in the layout, and capture sees it.
  const DisplayID added = displays->activeDisplayIDs()[1];
  auto bounds = displays->bounds(added);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->origin.x, 1280);
  auto listed = WlrScreenCapture::create(sway->socket())->shareableDisplays();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](auto& d) { return d.id == added; }));
  subscription.reset();
  main->shutdown();
}

TEST_F(WaylandCaptureTest, FramesShowWhatAClientDrewUprightAtFullAndScaledSize) {
  startClient();
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1280, 720}, Case{640, 360}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    frames.clear();
    startCapture(mainConfig(c.width, c.height));
    ASSERT_TRUE(waitForQuadrants(1)) << "no frame showed the client's quadrants";
    const Seen last = frames.items().back();
    EXPECT_EQ(last.width, c.width);
    EXPECT_EQ(last.height, c.height);
    stream->stop();
    stream.reset();
  }
}

TEST_F(WaylandCaptureTest, RefusedRequestsSayWhyAndStopIsFinal) {
  capture = WlrScreenCapture::create(sway->socket());
  CaptureConfig unknown = mainConfig();
  unknown.displayID += 777;
  CaptureConfig empty = mainConfig();
  empty.width = 0;
  const auto ignoreFrame = [](FrameRef) {};
  const auto ignoreStop = [](std::optional<Error>) {};
  try {
    capture->createStream(unknown, *queue, ignoreFrame, ignoreStop)->start();
    ADD_FAILURE() << "a display that does not exist started";
  } catch (const Error& e) {
    EXPECT_TRUE(isCaptureError(e, CaptureError::displayGone)) << e.domain << " " << e.code;
  }
  try {
    capture->createStream(empty, *queue, ignoreFrame, ignoreStop);
    ADD_FAILURE() << "a stream of no pixels was made";
  } catch (const Error& e) {
    EXPECT_TRUE(isCaptureError(e, CaptureError::invalidSize)) << e.domain << " " << e.code;
  }

  startClient();
  startCapture(mainConfig());
  ASSERT_TRUE(frames.waitFor(1, 5s));
  stream->stop();
  const size_t count = frames.size();
  client->nextColours();
  ASSERT_FALSE(client->waitForLine("colours 2", 5).empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frames.size(), count) << "a frame arrived after stop()";
  EXPECT_EQ(stops.size(), 0u);
  EXPECT_THROW(stream->start(), Error);
}

TEST_F(WaylandCaptureTest, NoCompositorAtTheSocketIsAWaylandError) {
  try {
    WlrScreenCapture::create(sway->socket() + "-missing");
    ADD_FAILURE() << "connected to nothing";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain, "Wayland");
  }
}

}  // namespace
}  // namespace zyno
