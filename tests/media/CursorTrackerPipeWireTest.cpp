// SPDX-License-Identifier: GPL-3.0-or-later
// The tracker on the portal path's cursor source, fed by a real PipeWire
// capture stream whose producer (a painter of the test's own on a PipeWire
// daemon of its own) sends cursor metadata, as a desktop's screen cast does.
// The tracker runs on virtual time; the metadata arrives in real time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "base/AsioQueue.h"
#include "base/ManualQueue.h"
#include "media/CursorTracker.h"
#include "platform/PngWriter.h"
#include "platform/linux/pipewire/PipeWireCaptureStream.h"
#include "platform/linux/portal/PortalCursorSource.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeEventPoster.h"
#include "tests/support/HeadlessMutter.h"
#include "tests/support/PipeWirePainter.h"
#include "tests/support/PipeWireSession.h"

namespace zyno {
namespace {

using test::PipeWirePainter;

// The streamed display: right of another one, as many units as the stream
// has pixels.
const Rect kDisplay{{1280, 0}, {320, 240}};
constexpr uint32_t kGreen = 0x20F020;
constexpr uint32_t kRed = 0xF02020;

struct CursorTrackerPipeWireTest : ::testing::Test {
  test::PipeWireSession pipewire;
  PipeWirePainter painter{pipewire.socket(), 320, 240};
  std::shared_ptr<AsioQueue> captureQueue = AsioQueue::create("zyno.capture");
  std::shared_ptr<test::FakeEventPoster> poster = std::make_shared<test::FakeEventPoster>();
  std::shared_ptr<PortalCursorSource> source = std::make_shared<PortalCursorSource>(poster);
  std::unique_ptr<CaptureStream> stream;

  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.net"};
  ManualQueue main{clock, "main"};
  test::FakeDisplays displays{{{1, kDisplay, {}, {}}}};
  std::shared_ptr<CursorTracker> tracker = CursorTracker::create(queue, main, source, displays);
  std::vector<CursorPosition> positions;
  std::vector<CursorImage> images;

  CursorTrackerPipeWireTest() {
    tracker->onPosition = [this](const CursorPosition& p) { positions.push_back(p); };
    tracker->onImage = [this](const CursorImage& i) { images.push_back(i); };
  }
  ~CursorTrackerPipeWireTest() override {
    queue.runAsTask([this] { tracker->stop(); });
    tracker.reset();
    clock->runUntilIdle();
    if (stream) stream->stop();
    captureQueue->shutdown();
  }

  // A capture of the painter's node that leaves the cursor out, as for a
  // client that draws its own; its frames are dropped.
  void startCapture() {
    CaptureConfig config;
    config.width = 320;
    config.height = 240;
    config.showsCursor = false;
    stream = makePipeWireCaptureStream(
        {-1, pipewire.socket(), painter.nodeId()}, config, *captureQueue, [](FrameRef) {},
        [](std::optional<Error>) {}, source->follow(kDisplay));
    stream->start();
  }
  // Samples on virtual time until `done` holds or five real seconds pass,
  // sending the painter's cursor again meanwhile: the first buffers of a
  // link may be lost.
  bool sampleUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      clock->advance(CursorTracker::shapeInterval);
      if (done()) return true;
      if (!painter.sendCursorOnly()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool at(float x, float y, bool visible) const {
    if (positions.empty()) return false;
    const auto& p = positions.back();
    return std::abs(p.x - x) < 1e-4 && std::abs(p.y - y) < 1e-4 && p.visible == visible;
  }
  // The last image's picture is a `side`-pixel square of `rgb` (0: clear).
  bool shows(int side, uint32_t rgb) const {
    if (images.empty()) return false;
    const auto picture = PngWriter::decode(images.back().png);
    if (!picture || picture->width != side || picture->height != side) return false;
    const Bytes want{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), uint8_t(rgb ? 255 : 0)};
    return Bytes(picture->pixels.begin(), picture->pixels.begin() + 4) == want;
  }
};

TEST_F(CursorTrackerPipeWireTest, TheClientGetsTheStreamsCursorAndFollowsItsMovesAndShapes) {
  poster->location = Point{0, 0};  // where the poster would say, off the streamed display
  painter.setCursor(PipeWirePainter::Cursor{80, 60, 16, kGreen});
  startCapture();
  queue.runAsTask([this] { tracker->start(); });
  ASSERT_TRUE(sampleUntil([&] { return at(0.25f, 0.25f, true) && shows(16, kGreen); }))
      << positions.size() << " positions, " << images.size() << " images";
  EXPECT_FLOAT_EQ(images.back().width, 16.0f / 320);
  EXPECT_FLOAT_EQ(images.back().hotX, 0);

  // Only the pointer moves: the metadata alone says so.
  const size_t shapes = images.size();
  painter.setCursor(PipeWirePainter::Cursor{160, 180, 16, kGreen});
  ASSERT_TRUE(sampleUntil([&] { return at(0.5f, 0.75f, true); }));
  EXPECT_EQ(images.size(), shapes) << "a move is no new shape";

  // Another shape where it stands.
  painter.setCursor(PipeWirePainter::Cursor{160, 180, 24, kRed});
  ASSERT_TRUE(sampleUntil([&] { return shows(24, kRed); }));
  EXPECT_FLOAT_EQ(images.back().width, 24.0f / 320);

  // Hidden where it stands (an empty bitmap, as over a window that set no
  // cursor): a clear picture.
  painter.setCursor(PipeWirePainter::Cursor{160, 180, 0, kRed});
  ASSERT_TRUE(sampleUntil([&] { return shows(1, 0); }));
  EXPECT_TRUE(at(0.5f, 0.75f, true));

  // Off the picture: reported once as not visible, past the nearest edge.
  painter.setCursor(std::nullopt);
  ASSERT_TRUE(sampleUntil([&] { return !positions.empty() && !positions.back().visible; }));
  EXPECT_GE(positions.back().y, 1.0f);
}

// Mutter on a monitor scaled by 1, by 2 (2560x1440 pixels, 1280x720 units)
// and, with its fractional scaling, by 1.25 (2048x1152 units): its cursor
// metadata carries the stream's pixels, the bitmap twice as large at 2, and
// the client gets it at the picture's scale, the same share of the picture
// as of the monitor, with its hot spot.
TEST(CursorTrackerMutterTest, OnAScaledMonitorTheCursorComesAtThePicturesScale) {
  constexpr int kWidth = 2560, kHeight = 1440;
  struct Case {
    double scale;
    bool fractional;
  };
  std::map<double, int> bitmapSide;
  for (const Case& c : {Case{1, false}, Case{2, false}, Case{1.25, true}}) {
    const double scale = c.scale;
    SCOPED_TRACE("scale " + std::to_string(scale));
    test::HeadlessMutter mutter(kWidth, kHeight, c.fractional);
    if (scale != 1) mutter.setScale(scale, kWidth, kHeight);
    // Mutter shows a cursor only over a surface, which sets none of its own.
    test::Child window({(test::binaryDir() / "tests/support/zyno-wayland-test-client").string(),
                        "e02010", "10c040", "2040e0", "f0f0f0"},
                       mutter.clientEnv());
    const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window.output().find("ready") == std::string::npos &&
           std::chrono::steady_clock::now() < shown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(window.output().find("ready"), std::string::npos) << window.errors();
    auto cast = mutter.recordMonitor(2, true);

    const Rect display{{0, 0}, {kWidth / scale, kHeight / scale}};
    auto poster = std::make_shared<test::FakeEventPoster>();
    auto source = std::make_shared<PortalCursorSource>(poster);
    auto captureQueue = AsioQueue::create("zyno.capture");
    CaptureConfig config;
    config.width = 1280;
    config.height = 720;
    config.showsCursor = false;
    auto stream = makePipeWireCaptureStream(
        {-1, mutter.pipewire().socket(), cast->nodeId()}, config, *captureQueue, [](FrameRef) {},
        [](std::optional<Error>) {}, source->follow(display));
    stream->start();
    auto clock = VirtualClock::create();
    ManualQueue queue{clock, "zyno.net"};
    ManualQueue main{clock, "main"};
    test::FakeDisplays displays{{{1, display, {}, {}}}};
    auto tracker = CursorTracker::create(queue, main, source, displays);
    std::vector<CursorImage> images;
    tracker->onImage = [&](const CursorImage& i) { images.push_back(i); };
    queue.runAsTask([&] { tracker->start(); });

    // Across the monitor, in the stream's pixels, until the pointer is over
    // the window, wherever mutter put it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int step = 0; images.empty() && std::chrono::steady_clock::now() < end; ++step) {
      cast->movePointer((step * 7 % 16 + 0.5) * kWidth / 16, (step * 5 % 9 + 0.5) * kHeight / 9);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      clock->advance(CursorTracker::shapeInterval);
    }
    ASSERT_FALSE(images.empty()) << mutter.log();
    const auto png = PngWriter::decode(images.back().png);
    ASSERT_TRUE(png);
    bitmapSide[scale] = png->width;
    // Drawn over the picture's 2560 pixels, the image has its own size.
    EXPECT_NEAR(images.back().width * kWidth, png->width, 0.01);
    EXPECT_NEAR(images.back().height * kWidth, png->height, 0.01);
    EXPECT_GT(images.back().hotX, 0);
    EXPECT_LT(images.back().hotX, 0.5);

    queue.runAsTask([&] { tracker->stop(); });
    tracker.reset();
    clock->runUntilIdle();
    stream->stop();
    captureQueue->shutdown();
  }
  EXPECT_EQ(bitmapSide[2], 2 * bitmapSide[1]);
}

}  // namespace
}  // namespace zyno
