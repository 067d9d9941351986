// SPDX-License-Identifier: GPL-3.0-or-later
// What every capture stream promises (ScreenCapture.h), checked alike against
// each backend on a real display server of the test's own: X11 on a private
// Xvfb, wlroots on a headless sway with a client of the test's painting, and
// PipeWire with a video source node of the test's own. The pacing of frames
// in time is FramePacer's, tested on the virtual clock; what is checked here
// needs no clock. Backend-only behaviour stays in each backend's own test.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/AsioQueue.h"
#include "base/Error.h"
#include "platform/ScreenCapture.h"
#include "platform/linux/pipewire/PipeWireCaptureStream.h"
#include "platform/linux/wlroots/WlrScreenCapture.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/X11ScreenCapture.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/HeadlessSway.h"
#include "tests/support/PipeWirePainter.h"
#include "tests/support/PipeWireSession.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDrawing.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;
using Quadrants = std::array<uint32_t, 4>;
using FrameCallback = std::function<void(FrameRef)>;
using StopCallback = std::function<void(std::optional<Error>)>;

// The two pictures each backend can show: 1 and 2.
constexpr Quadrants kPictures[] = {{0xE02010, 0x10C040, 0x2040E0, 0xF0F0F0},
                                   {0x101010, 0xE0E020, 0x20E0E0, 0x802080}};

// Each backend: starts its display server, makes streams of one display,
// shows picture 1 or 2 on it, changes its size and takes it away.
//
// X11: a RandR monitor of the test's own over part of the screen, which
// xrandr can resize and remove.
struct X11Backend {
  static constexpr bool kFollowsResize = false;
  static constexpr const char* kMonitor = "ZynoContract";
  static constexpr int kWidth = 640, kHeight = 360;

  X11Backend() : server(PrivateXServer::start({1280, 720})), drawing(server->display()) {
    setMonitor(kWidth, kHeight);
    capture = X11ScreenCapture::create(server->display());
    for (const auto& d : capture->shareableDisplays()) {
      if (d.width == kWidth && d.height == kHeight) displayID = d.id;
    }
  }
  CaptureConfig config() const {
    CaptureConfig c;
    c.displayID = displayID;
    c.width = kWidth;
    c.height = kHeight;
    c.showsCursor = false;
    return c;
  }
  std::unique_ptr<CaptureStream> makeStream(const CaptureConfig& c, SerialQueue& queue,
                                            FrameCallback onFrame, StopCallback onStop) {
    return capture->createStream(c, queue, std::move(onFrame), std::move(onStop));
  }
  void showUnwatched(int picture) { show(picture); }
  void show(int picture) {
    const Quadrants& q = kPictures[picture - 1];
    const int w = kWidth / 2, h = kHeight / 2;
    drawing.fill({0, 0, w, h, q[0]});
    drawing.fill({w, 0, w, h, q[1]});
    drawing.fill({0, h, w, h, q[2]});
    drawing.fill({w, h, w, h, q[3]});
    drawing.sync();
  }
  bool resize() { return setMonitor(800, 450); }
  std::optional<std::string> removeDisplay() {
    if (test::run({"xrandr", "-d", server->display(), "--delmonitor", kMonitor}) != 0) {
      return "xrandr --delmonitor failed";
    }
    return std::nullopt;
  }

  // A monitor of that name is replaced in one request, which the server
  // refuses for a monitor of no output: taken away and made again at once.
  bool setMonitor(int width, int height) {
    const std::string geometry =
        std::to_string(width) + "/100x" + std::to_string(height) + "/100+0+0";
    std::vector<std::string> args = {"xrandr", "-d", server->display()};
    if (displayID != 0) args.insert(args.end(), {"--delmonitor", kMonitor});
    args.insert(args.end(), {"--setmonitor", kMonitor, geometry, "none"});
    return test::run(args) == 0;
  }

  std::unique_ptr<PrivateXServer> server;
  test::XDrawing drawing;
  std::shared_ptr<ScreenCapture> capture;
  DisplayID displayID = 0;
};

// wlroots: sway's headless output, filled by the test client's window.
struct WlrBackend {
  static constexpr bool kFollowsResize = false;
  WlrBackend() : sway(1280, 720) {
    std::vector<uint32_t> colours(kPictures[0].begin(), kPictures[0].end());
    colours.insert(colours.end(), kPictures[1].begin(), kPictures[1].end());
    client = std::make_unique<test::WaylandTestClient>(sway, std::move(colours));
    if (client->waitForLine("ready", 10).empty()) {
      ADD_FAILURE() << "the test client did not start: " << client->process().errors();
    }
    capture = WlrScreenCapture::create(sway.socket());
    const auto displays = capture->shareableDisplays();
    if (!displays.empty()) displayID = displays[0].id;
  }
  CaptureConfig config() const {
    CaptureConfig c;
    c.displayID = displayID;
    c.width = 1280;
    c.height = 720;
    c.showsCursor = false;
    return c;
  }
  std::unique_ptr<CaptureStream> makeStream(const CaptureConfig& c, SerialQueue& queue,
                                            FrameCallback onFrame, StopCallback onStop) {
    return capture->createStream(c, queue, std::move(onFrame), std::move(onStop));
  }
  // The client shows picture 1 from the start; each repaint moves it on to
  // the other picture.
  void showUnwatched(int picture) { show(picture); }
  void show(int picture) {
    if (picture == shown) return;
    client->nextColours();
    ++repaints;
    if (client->waitForLine("colours " + std::to_string(repaints + 1), 5).empty()) {
      ADD_FAILURE() << "no repaint";
    }
    shown = picture;
  }
  bool resize() { return sway.swaymsg({"output", "HEADLESS-1", "mode", "1024x768"}) == 0; }
  std::optional<std::string> removeDisplay() {
    // A disabled output keeps its wl_output (and stays listed), and only
    // sway 1.8 can unplug a headless one.
    return "sway 1.7 cannot take its headless output away";
  }

  test::HeadlessSway sway;
  std::unique_ptr<test::WaylandTestClient> client;
  std::shared_ptr<ScreenCapture> capture;
  DisplayID displayID = 0;
  int shown = 1;
  int repaints = 0;
};

// PipeWire: a video source node of the test's own on a private daemon.
struct PipeWireBackend {
  static constexpr bool kFollowsResize = true;
  PipeWireBackend() : painter(pipewire.socket(), 320, 240) {}
  CaptureConfig config() const {
    CaptureConfig c;
    c.width = 320;
    c.height = 240;
    c.showsCursor = false;
    return c;
  }
  std::unique_ptr<CaptureStream> makeStream(const CaptureConfig& c, SerialQueue& queue,
                                            FrameCallback onFrame, StopCallback onStop) {
    return makePipeWireCaptureStream({-1, pipewire.socket(), painter.nodeId()}, c, queue,
                                     std::move(onFrame), std::move(onStop));
  }
  // Buffers sent while the consumer is still being linked may be lost, so
  // the fixture shows a picture again until a frame has it.
  void show(int picture) {
    if (!painter.paint(kPictures[picture - 1], 5)) ADD_FAILURE() << "the painter could not send";
  }
  // Once the stream has stopped there may be no consumer to take the
  // picture, so whether it was sent is no failure of the painter.
  void showUnwatched(int picture) { painter.paint(kPictures[picture - 1], 0.5); }
  bool resize() {
    painter.resize(640, 360);
    return true;
  }
  std::optional<std::string> removeDisplay() {
    painter.destroy();
    return std::nullopt;
  }

  test::PipeWireSession pipewire;
  test::PipeWirePainter painter;
};

template <typename Backend>
class CaptureContractTest : public ::testing::Test {
 protected:
  CaptureContractTest() : queue(AsioQueue::create("zyno.capture")) {}
  ~CaptureContractTest() override {
    if (stream) stream->stop();
    queue->shutdown();
  }

  // `also` runs first in each frame callback, on the queue.
  void startCapture(std::function<void(const FrameRef&)> also = {}) {
    stream = backend.makeStream(
        backend.config(), *queue,
        [this, also](FrameRef f) {
          EXPECT_TRUE(queue->isCurrent());
          // Frames are not kept: each holds one of the stream's few buffers.
          Seen seen{f->width, f->height, 0};
          for (int p = 1; p <= 2; ++p) {
            if (test::showsQuadrants(*f, kPictures[p - 1].data())) seen.picture = p;
          }
          if (also) also(f);
          frames.push(seen);
        },
        [this](std::optional<Error> e) { stops.push(std::move(e)); });
    stream->start();
  }

  // Shows `picture` (again, every 200 ms) until a frame after the first
  // `from` shows it.
  bool showUntilSeen(int picture, size_t from = 0, std::chrono::seconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t seen = from;
    while (std::chrono::steady_clock::now() < deadline) {
      backend.show(picture);
      frames.waitFor(seen + 1, 200ms);
      const auto all = frames.items();
      for (; seen < all.size(); ++seen) {
        if (all[seen].picture == picture) return true;
      }
    }
    return false;
  }

  struct Seen {
    int width = 0;
    int height = 0;
    int picture = 0;  // which of kPictures it showed; 0 neither
  };

  Backend backend;
  std::shared_ptr<AsioQueue> queue;
  std::unique_ptr<CaptureStream> stream;
  test::Inbox<Seen> frames;
  test::Inbox<std::optional<Error>> stops;
};

using Backends = ::testing::Types<X11Backend, WlrBackend, PipeWireBackend>;
class BackendNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, X11Backend>) return "X11";
    if constexpr (std::is_same_v<T, WlrBackend>) return "wlroots";
    return "PipeWire";
  }
};
TYPED_TEST_SUITE(CaptureContractTest, Backends, BackendNames);

TYPED_TEST(CaptureContractTest, AStillScreenDeliversNothingUntilItChanges) {
  this->startCapture();
  ASSERT_TRUE(this->showUntilSeen(1)) << "no frame showed the first picture";
  // Let what was on its way arrive, then a still screen must stay quiet.
  std::this_thread::sleep_for(300ms);
  const size_t settled = this->frames.size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(this->frames.size(), settled) << "a still screen delivered frames";
  EXPECT_TRUE(this->showUntilSeen(2, settled)) << "a change delivered no frame showing it";
  EXPECT_EQ(this->stops.size(), 0u);
}

// While the consumer is busy with a frame, one more may be made and wait;
// the changes after it do not pile up, and the last frame shows the screen
// as it ended.
TYPED_TEST(CaptureContractTest, ABusyConsumerGetsTheNewestPictureAndNoPile) {
  std::mutex gate;
  std::unique_lock closed(gate);
  std::atomic<bool> holding{false};
  this->startCapture([&](const FrameRef& f) {
    // The first frame that shows picture 1 is held until picture 2 is up.
    if (!holding.load() && test::showsQuadrants(*f, kPictures[0].data())) {
      holding.store(true);
      std::lock_guard wait(gate);
    }
  });
  for (int i = 0; i < 50 && !holding.load(); ++i) {
    this->backend.show(1);
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(holding.load()) << "no frame showed the first picture";
  const size_t before = this->frames.size();
  // Changes far enough apart that each would be a frame of its own.
  for (int picture : {2, 1, 2, 1, 2}) {
    this->backend.show(picture);
    std::this_thread::sleep_for(150ms);
  }
  closed.unlock();
  ASSERT_TRUE(this->frames.waitFor(before + 1, 5s));
  std::this_thread::sleep_for(500ms);  // what still comes, comes now
  const auto all = this->frames.items();
  // The held frame, the one that waited behind it, and a last one at most.
  EXPECT_LE(all.size(), before + 3) << "frames piled up behind a busy consumer";
  EXPECT_EQ(all.back().picture, 2) << "the last frame is not the newest picture";
}

// A monitor or output that changes size ends the stream (the host starts
// another at the new size); a PipeWire source that does is followed, scaled
// to the size the consumer's encoder was made for. Either way no frame of
// another size is delivered.
TYPED_TEST(CaptureContractTest, ASizeChangeEndsTheStreamOrIsFollowedAtTheConfiguredSize) {
  this->startCapture();
  ASSERT_TRUE(this->showUntilSeen(1));
  const size_t before = this->frames.size();
  ASSERT_TRUE(this->backend.resize());
  if constexpr (TypeParam::kFollowsResize) {
    EXPECT_TRUE(this->showUntilSeen(2, before)) << "no frame after the size change";
    EXPECT_EQ(this->stops.size(), 0u);
  } else {
    ASSERT_TRUE(this->stops.waitFor(1, 10s)) << "no onStop after the size change";
    auto reason = this->stops.items()[0];
    ASSERT_TRUE(reason);
    EXPECT_TRUE(isCaptureError(*reason, CaptureError::displayResized))
        << reason->domain << " " << reason->code << ": " << reason->description;
  }
  const CaptureConfig config = this->backend.config();
  for (const auto& seen : this->frames.items()) {
    EXPECT_EQ(seen.width, config.width);
    EXPECT_EQ(seen.height, config.height);
  }
}

TYPED_TEST(CaptureContractTest, TheDisplayGoneEndsTheStreamOnceWithDisplayGone) {
  this->startCapture();
  ASSERT_TRUE(this->showUntilSeen(1));
  if (auto whyNot = this->backend.removeDisplay()) GTEST_SKIP() << *whyNot;
  ASSERT_TRUE(this->stops.waitFor(1, 10s)) << "no onStop after the display went away";
  auto reason = this->stops.items()[0];
  ASSERT_TRUE(reason);
  EXPECT_TRUE(isCaptureError(*reason, CaptureError::displayGone))
      << reason->domain << " " << reason->code << ": " << reason->description;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(this->stops.size(), 1u) << "onStop came more than once";
}

TYPED_TEST(CaptureContractTest, AStopInsideTheFrameCallbackIsSafeAndFinal) {
  std::atomic<int> calls{0};
  this->startCapture([&](const FrameRef&) {
    ++calls;
    this->stream->stop();
  });
  for (int i = 0; i < 50 && !this->frames.waitFor(1, 200ms); ++i) this->backend.show(1);
  ASSERT_EQ(this->frames.size(), 1u);
  this->backend.showUnwatched(2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(calls.load(), 1) << "a frame arrived after stop()";
  EXPECT_EQ(this->stops.size(), 0u);
  EXPECT_THROW(this->stream->start(), Error);
}

}  // namespace
}  // namespace zyno
