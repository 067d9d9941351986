// SPDX-License-Identifier: GPL-3.0-or-later
// The tracker on the real XFixes cursor source of a private X server, on
// virtual time (the server is read at each sample).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/ManualQueue.h"
#include "media/CursorTracker.h"
#include "platform/PngWriter.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/XFixesCursorSource.h"
#include "platform/linux/x11/XTestEventPoster.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

// The server is declared first and so destroyed last, after the tracker and the cursor source
// opened on its display. The display has as many units as the server's screen is taken to have
// pixels, so a share of 1920 is also a share in pixels.
struct CursorTrackerXTest : ::testing::Test {
  std::unique_ptr<PrivateXServer> server = PrivateXServer::start();
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.net"};
  ManualQueue main{clock, "main"};
  test::FakeDisplays displays{{{1, Rect{{0, 0}, {1920, 1080}}, {}, {}}}};
  std::shared_ptr<CursorTracker> tracker =
      CursorTracker::create(queue, main, XFixesCursorSource::create(server->display()), displays);
  std::vector<CursorPosition> positions;
  std::vector<CursorImage> images;

  CursorTrackerXTest() {
    tracker->onPosition = [this](const CursorPosition& p) { positions.push_back(p); };
    tracker->onImage = [this](const CursorImage& i) { images.push_back(i); };
  }
  // The tracker stops as a task of its queue, then goes, and only then is the clock drained, so
  // work already posted runs while the queues and both vectors still exist.
  ~CursorTrackerXTest() override {
    stop();
    tracker.reset();
    clock->runUntilIdle();
  }
  // The owner's entry points, run as tasks of the owner's queue.
  void start() {
    queue.runAsTask([this] { tracker->start(); });
  }
  void stop() {
    queue.runAsTask([this] { tracker->stop(); });
  }
  // Samples on virtual time until `done` holds or five real seconds pass:
  // the server's notices arrive in real time.
  bool sampleUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      // Time advances before the check, so even a condition that already holds gets one sampling
      // interval first.
      clock->advance(CursorTracker::shapeInterval);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(CursorTrackerXTest, ReportsANewShapeAndPointerMoves) {
  start();
  ASSERT_TRUE(sampleUntil([&] { return !images.empty() && !positions.empty(); }));
  const size_t shapes = images.size();
  auto first = PngWriter::decode(images.back().png);
  ASSERT_TRUE(first);
  // Width is a share of the display's: a picture 24 pixels wide gives 24 / 1920 = 0.0125.
  EXPECT_NEAR(images.back().width, first->width / 1920.0, 1e-6);

  std::string out;
  ASSERT_EQ(
      test::run({"xsetroot", "-cursor_name", "watch"}, &out, 20, {{"DISPLAY", server->display()}}),
      0)
      << out;
  // The count tells a new report from the old one; the image at shapes - 1 is the last from before
  // the change.
  ASSERT_TRUE(sampleUntil([&] { return images.size() > shapes; }));
  EXPECT_NE(images.back().png, images[shapes - 1].png);
  auto watch = PngWriter::decode(images.back().png);
  ASSERT_TRUE(watch);
  EXPECT_GT(watch->width, 0);
  EXPECT_NEAR(images.back().width, watch->width / 1920.0, 1e-6);
  EXPECT_GE(images.back().hotX, 0.0f);
  EXPECT_LE(images.back().hotX, 1.0f);

  auto poster = XTestEventPoster::create(server->display());
  // 480 / 1920 and 270 / 1080 are both exactly 0.25 in binary, so the wait can compare with ==.
  poster->mouseMoved({480, 270}, std::nullopt);
  ASSERT_TRUE(sampleUntil([&] {
    return !positions.empty() && positions.back() == CursorPosition{0.25f, 0.25f, true};
  }));
  const size_t reported = positions.size();
  // One virtual second spans many position samples, none of which may add a report.
  clock->advance(seconds(1));
  EXPECT_EQ(positions.size(), reported) << "a still pointer is not reported again";
}

}  // namespace
}  // namespace zyno
