// SPDX-License-Identifier: GPL-3.0-or-later
// The PipeWire capture stream against a real PipeWire daemon and WirePlumber
// of the test's own, fed by a video source node of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/AsioQueue.h"
#include "base/Error.h"
#include "platform/ColorConversion.h"
#include "platform/FramePool.h"
#include "platform/linux/pipewire/PipeWireCaptureStream.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/HeadlessMutter.h"
#include "tests/support/PipeWirePainter.h"
#include "tests/support/PipeWireSession.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

constexpr std::array<uint32_t, 4> kFirst = {0xE02010, 0x10C040, 0x2040E0, 0xF0F0F0};
constexpr std::array<uint32_t, 4> kSecond = {0x101010, 0xE0E020, 0x20E0E0, 0x802080};

using test::nearYuv;
using test::sampleYuv;
using test::Yuv;
bool showsQuadrants(const PixelBuffer& frame, const std::array<uint32_t, 4>& colours) {
  return test::showsQuadrants(frame, colours.data());
}

class PipeWireCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pipewire = std::make_unique<test::PipeWireSession>();
    painter = std::make_unique<test::PipeWirePainter>(pipewire->socket(), 320, 240);
    queue = AsioQueue::create("zyno.capture");
  }
  void TearDown() override {
    if (stream) stream->stop();
    if (queue) queue->shutdown();
    painter.reset();
    pipewire.reset();
  }

  CaptureConfig config(int width = 320, int height = 240) const {
    CaptureConfig c;
    c.width = width;
    c.height = height;
    c.showsCursor = false;
    return c;
  }
  PipeWireSource source() const { return {-1, pipewire->socket(), painter->nodeId()}; }

  void startCapture(PipeWireSource from, CaptureConfig c,
                    std::function<void(const FrameRef&)> also = {},
                    std::shared_ptr<PipeWireCursor> cursor = nullptr) {
    stream = makePipeWireCaptureStream(
        std::move(from), c, *queue,
        [this, also](FrameRef f) {
          EXPECT_TRUE(queue->isCurrent());
          // Frames are not kept: each holds one of the stream's few buffers.
          Seen seen{f->width, f->height, 0};
          if (showsQuadrants(*f, kFirst)) seen.colours = 1;
          if (showsQuadrants(*f, kSecond)) seen.colours = 2;
          // `also` first: a test that sees the count move reads what it kept.
          if (also) also(f);
          frames.push(seen);
        },
        [this](std::optional<Error> e) { stops.push(std::move(e)); }, std::move(cursor));
    stream->start();
  }

  // Waits for a frame (after the first `from`) that shows kFirst (1) or kSecond (2).
  bool waitForColours(int colours, size_t from = 0, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t seen = from;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!frames.waitFor(seen + 1, 100ms)) continue;
      auto all = frames.items();
      for (; seen < all.size(); ++seen) {
        if (all[seen].colours == colours) return true;
      }
    }
    return false;
  }

  // Paints `colours` again every 200 ms until a frame after the first
  // `from` shows them: the buffers sent while the consumer is still being
  // linked may be lost.
  bool paintUntilSeen(const std::array<uint32_t, 4>& colours, size_t from = 0) {
    const int which = colours == kFirst ? 1 : 2;
    for (int i = 0; i < 50; ++i) {
      if (!painter->paint(colours)) return false;
      if (waitForColours(which, from, 200ms)) return true;
    }
    return false;
  }
  // The same for any frame at all, whatever it shows.
  bool paintUntilAFrame(const std::array<uint32_t, 4>& colours) {
    for (int i = 0; i < 50; ++i) {
      if (!painter->paint(colours)) return false;
      if (frames.waitFor(1, 200ms)) return true;
    }
    return false;
  }

  struct Seen {
    int width = 0;
    int height = 0;
    int colours = 0;  // 1: kFirst, 2: kSecond, 0: neither
  };

  std::unique_ptr<test::PipeWireSession> pipewire;
  std::unique_ptr<test::PipeWirePainter> painter;
  std::shared_ptr<AsioQueue> queue;
  std::unique_ptr<CaptureStream> stream;
  test::Inbox<Seen> frames;
  test::Inbox<std::optional<Error>> stops;
};

TEST_F(PipeWireCaptureTest, FramesShowThePaintedQuadrantsAtFullAndScaledSize) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{320, 240}, Case{160, 120}, Case{640, 360}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    frames.clear();
    startCapture(source(), config(c.width, c.height));
    ASSERT_TRUE(paintUntilSeen(kFirst)) << "no frame showed the painted quadrants";
    const Seen last = frames.items().back();
    EXPECT_EQ(last.width, c.width);
    EXPECT_EQ(last.height, c.height);
    stream->stop();
    stream.reset();
  }
  EXPECT_EQ(stops.size(), 0u);
}

TEST_F(PipeWireCaptureTest, AStillSourceAndABufferWithoutDamageDeliverNothing) {
  startCapture(source(), config());
  ASSERT_TRUE(paintUntilSeen(kFirst));
  std::this_thread::sleep_for(300ms);
  const size_t settled = frames.size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frames.size(), settled) << "a still source delivered frames";

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(painter->sendUnchanged());
  ASSERT_TRUE(painter->sendsDamage()) << "the buffers carry no damage metadata";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frames.size(), settled) << "buffers whose damage was empty delivered frames";

  ASSERT_TRUE(painter->paint(kSecond));
  EXPECT_TRUE(waitForColours(2, settled)) << "a repaint delivered no frame showing it";
  EXPECT_EQ(stops.size(), 0u);
}

TEST_F(PipeWireCaptureTest, NeverMoreFramesThanBuffersAndTheNewestPictureWins) {
  CaptureConfig c = config();
  c.minimumFrameInterval = 100ms;
  // A consumer slower than the source: buffers arrive while a frame waits.
  startCapture(source(), c, [](const FrameRef&) { std::this_thread::sleep_for(30ms); });
  ASSERT_TRUE(paintUntilSeen(kFirst));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(painter->paint(i % 2 ? kFirst : kSecond));
  const int sent = painter->buffersSent();
  ASSERT_TRUE(painter->paint(kSecond));
  ASSERT_TRUE(waitForColours(2, frames.size() - 1));
  std::this_thread::sleep_for(300ms);  // what still comes, comes now
  const auto all = frames.items();
  EXPECT_LE(static_cast<int>(all.size()), sent + 1);
  EXPECT_EQ(all.back().colours, 2) << "the last frame is not the newest picture";
}

TEST_F(PipeWireCaptureTest, ADaemonThatGoesAwayStopsTheCaptureWithConnectionLost) {
  startCapture(source(), config());
  ASSERT_TRUE(paintUntilSeen(kFirst));
  pipewire->stopDaemon();
  ASSERT_TRUE(stops.waitFor(1, 10s)) << "no onStop after the daemon ended";
  auto reason = stops.items()[0];
  ASSERT_TRUE(reason);
  EXPECT_TRUE(isCaptureError(*reason, CaptureError::connectionLost))
      << reason->domain << " " << reason->code << ": " << reason->description;
}

TEST_F(PipeWireCaptureTest, APictureWhoseLayoutDoesNotFitItsBufferIsSkipped) {
  // A frame goes out as soon as a picture comes, so a picture taken shows.
  CaptureConfig c = config();
  c.minimumFrameInterval = 1ms;
  startCapture(source(), c);
  ASSERT_TRUE(paintUntilSeen(kFirst));
  constexpr int32_t row = 320 * 4;
  struct Case {
    const char* what;
    test::PipeWirePainter::Layout layout;
  };
  const Case cases[] = {
      {"rows overlapping, the last running past the end", {row - 4, 0}},
      {"a negative stride", {-row, 0}},
      {"a stride past any picture", {0x7FFFFFF0, 0}},
      {"an offset that leaves too little room", {row, 4}},
  };
  for (const Case& odd : cases) {
    SCOPED_TRACE(odd.what);
    const size_t from = frames.items().size();
    painter->setLayout(odd.layout);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(painter->paint(kSecond));
    painter->setLayout(std::nullopt);
    ASSERT_TRUE(paintUntilSeen(kFirst, from));
    const auto all = frames.items();
    for (size_t i = from; i < all.size(); ++i) EXPECT_EQ(all[i].colours, 1) << "frame " << i;
  }
}

TEST_F(PipeWireCaptureTest, ABufferWhoseFileIsShorterThanItClaimsIsNeverRead) {
  // Reading a mapping past its file's end would kill the host with SIGBUS.
  painter = std::make_unique<test::PipeWirePainter>(pipewire->socket(), 320, 240, 4096);
  startCapture(source(), config());
  int sent = 0;
  for (int i = 0; i < 20; ++i) sent += painter->paint(kFirst, 1) ? 1 : 0;
  ASSERT_GT(sent, 0) << "the lying buffers never went out";
  EXPECT_TRUE(frames.items().empty());
  EXPECT_TRUE(stops.items().empty());
}

TEST_F(PipeWireCaptureTest, AConnectionHandedInAsAFdIsUsedAndTheCallersFdStaysOpen) {
  const int fd = pipewire->connect();
  ASSERT_GE(fd, 0);
  startCapture({fd, "", painter->nodeId()}, config());
  EXPECT_TRUE(paintUntilSeen(kFirst));
  stream->stop();
  stream.reset();
  EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the stream closed the caller's fd";
  ::close(fd);
}

TEST_F(PipeWireCaptureTest, TheCursorMetadataIsDrawnInWhenAskedAndReportedAlways) {
  constexpr uint32_t kCursorColour = 0x20F020;
  for (const bool drawn : {true, false}) {
    SCOPED_TRACE(drawn ? "drawn in" : "left out");
    frames.clear();
    std::vector<Yuv> underCursor;  // frames' pixel at the top-left quadrant's centre
    std::mutex mutex;
    auto cursor = std::make_shared<PipeWireCursor>();
    CaptureConfig c = config();
    c.showsCursor = drawn;
    startCapture(
        source(), c,
        [&](const FrameRef& f) {
          std::lock_guard lock(mutex);
          underCursor.push_back(sampleYuv(*f, 80, 60));
        },
        cursor);
    painter->setCursor(test::PipeWirePainter::Cursor{72, 52, 16, kCursorColour});
    ASSERT_TRUE(paintUntilAFrame(kFirst));
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(
          nearYuv(underCursor.back(), test::expectedYuv(drawn ? kCursorColour : kFirst[0])));
    }
    EXPECT_EQ(cursor->position(), (Point{72, 52}));
    auto shape = cursor->picture();
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->width, 16);
    EXPECT_EQ(shape->height, 16);
    ASSERT_EQ(shape->rgba.size(), 16u * 16 * 4);
    EXPECT_EQ((std::vector<uint8_t>(shape->rgba.begin(), shape->rgba.begin() + 4)),
              (std::vector<uint8_t>{0x20, 0xF0, 0x20, 0xFF}));

    // The pointer moves away and only the metadata says so. Frames of
    // pictures painted above may still be on their way, each with the cursor
    // where it was: the move's frame is the one that shows the background
    // under the old place, and a frame of a fresh picture, which comes after
    // all of them, makes sure none is left before a move that brings none.
    if (!drawn) {
      const size_t painted = frames.size();
      ASSERT_TRUE(painter->paint(kSecond));
      ASSERT_TRUE(waitForColours(2, painted, 10s));
    }
    const size_t before = frames.size();
    painter->setCursor(test::PipeWirePainter::Cursor{200, 150, 16, kCursorColour});
    ASSERT_TRUE(painter->sendCursorOnly());
    if (drawn) {
      const auto shown = std::chrono::steady_clock::now() + 10s;
      bool moved = false;
      while (!moved && std::chrono::steady_clock::now() < shown) {
        frames.waitFor(frames.size() + 1, 100ms);
        std::lock_guard lock(mutex);
        moved = nearYuv(underCursor.back(), test::expectedYuv(kFirst[0]));
      }
      EXPECT_TRUE(moved) << "a cursor move delivered no frame without the cursor at its old place";
    } else {
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(frames.size(), before) << "a cursor move delivered a frame without a cursor";
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cursor->position() != Point{200, 150} && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(cursor->position(), (Point{200, 150}));
    stream->stop();
    stream.reset();
  }
}

TEST_F(PipeWireCaptureTest, RefusedRequestsSayWhy) {
  const auto ignoreFrame = [](FrameRef) {};
  const auto ignoreStop = [](std::optional<Error>) {};
  try {
    makePipeWireCaptureStream({-1, pipewire->socket(), painter->nodeId() + 777}, config(), *queue,
                              ignoreFrame, ignoreStop)
        ->start();
    ADD_FAILURE() << "a node that does not exist started";
  } catch (const Error& e) {
    EXPECT_TRUE(isCaptureError(e, CaptureError::displayGone)) << e.domain << " " << e.code;
  }
  try {
    makePipeWireCaptureStream({-1, pipewire->socket() + "-missing", painter->nodeId()}, config(),
                              *queue, ignoreFrame, ignoreStop)
        ->start();
    ADD_FAILURE() << "connected to no daemon";
  } catch (const Error& e) {
    EXPECT_TRUE(isCaptureError(e, CaptureError::connectionLost)) << e.domain << " " << e.code;
  }
  try {
    makePipeWireCaptureStream(source(), config(0, 240), *queue, ignoreFrame, ignoreStop);
    ADD_FAILURE() << "a stream of no pixels was made";
  } catch (const Error& e) {
    EXPECT_TRUE(isCaptureError(e, CaptureError::invalidSize)) << e.domain << " " << e.code;
  }
}

// Whether `frame` shows a `w` x `h` window of the four quadrants somewhere:
// its top-left corner is the first pixel of the first colour (found where a
// block of that colour begins), its quadrants' centres are compared.
bool showsWindow(const PixelBuffer& frame, const std::array<uint32_t, 4>& colours, int w, int h) {
  const Yuv first = test::expectedYuv(colours[0]);
  for (int y = 0; y + h <= frame.height; ++y) {
    for (int x = 0; x + w <= frame.width; ++x) {
      if (!nearYuv(sampleYuv(frame, x, y), first) ||
          !nearYuv(sampleYuv(frame, x + 8, y + 8), first))
        continue;
      const int xs[] = {x + w / 4, x + 3 * w / 4, x + w / 4, x + 3 * w / 4};
      const int ys[] = {y + h / 4, y + h / 4, y + 3 * h / 4, y + 3 * h / 4};
      for (int i = 0; i < 4; ++i) {
        if (!nearYuv(sampleYuv(frame, xs[i], ys[i]), test::expectedYuv(colours[i]))) return false;
      }
      return true;
    }
  }
  return false;
}

// A real compositor: mutter casts its virtual monitor to PipeWire as GNOME's
// portal backend asks it to, and the stream shows a client's window.
TEST(PipeWireMutterCaptureTest, AScreenCastOfMutterShowsWhatAClientDrew) {
  test::HeadlessMutter mutter(1280, 720);
  std::vector<std::string> argv{
      (test::binaryDir() / "tests/support/zyno-wayland-test-client").string()};
  for (uint32_t c : kFirst) {
    std::ostringstream hex;
    hex << std::hex << c;
    argv.push_back(hex.str());
  }
  test::Child client(argv, mutter.clientEnv());
  int w = 0, h = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline &&
         std::sscanf(client.output().c_str(), "ready %d %d", &w, &h) != 2) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GT(w, 0) << client.errors() << mutter.log();

  auto cast = mutter.recordMonitor(1);
  auto queue = AsioQueue::create("zyno.capture");
  test::Inbox<bool> frames;
  test::Inbox<std::optional<Error>> stops;
  CaptureConfig config;
  config.width = 1280;
  config.height = 720;
  config.showsCursor = false;
  auto stream = makePipeWireCaptureStream(
      {-1, mutter.pipewire().socket(), cast->nodeId()}, config, *queue,
      [&](FrameRef f) {
        EXPECT_EQ(f->width, 1280);
        frames.push(showsWindow(*f, kFirst, w, h));
      },
      [&](std::optional<Error> e) { stops.push(std::move(e)); });
  stream->start();
  bool shown = false;
  for (size_t seen = 0; !shown && frames.waitFor(seen + 1, 15s); ++seen) {
    shown = frames.items()[seen];
  }
  stream->stop();
  queue->shutdown();
  EXPECT_TRUE(shown) << "no frame of the cast showed the client's window; frames: " << frames.size()
                     << "\n"
                     << mutter.log();
  EXPECT_EQ(stops.size(), 0u);
}

}  // namespace
}  // namespace zyno
