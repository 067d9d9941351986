// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11ScreenCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/AsioQueue.h"
#include "base/Error.h"
#include "platform/VideoDecoder.h"
#include "platform/linux/codec/FfmpegVideoEncoder.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDrawing.h"
// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace zyno {
namespace {

using namespace std::chrono_literals;

// Captures the screen of a private X server on which the tests paint and move the pointer. A
// stream hands frames and stop reports to callbacks, which push them into two inboxes that the
// test thread waits on. Pictures are judged either by reading the luma plane directly or by
// sending a frame through H.264 encoding and decoding and comparing it with the expected image.
// Drawing is synced before a capture starts or a new frame is awaited.
class X11ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = PrivateXServer::start({1280, 720});
    drawing = std::make_unique<test::XDrawing>(server->display());
    queue = AsioQueue::create("zyno.capture");
  }
  void TearDown() override {
    // The stream goes first because it delivers to the queue. Some tests have stopped it already,
    // so stop() must bear being called again; others never made one, hence the null check.
    if (stream) stream->stop();
    queue->shutdown();
  }
  void startCapture(CaptureConfig config, bool allowDamage = true) {
    // A further call replaces the capture and the stream but leaves the inboxes as they are, so a
    // test that counts from one again has to clear them.
    capture = X11ScreenCapture::create(server->display(), allowDamage);
    stream = capture->createStream(
        config, *queue,
        [this](FrameRef f) {
          EXPECT_TRUE(queue->isCurrent());
          frames.push(std::move(f));
        },
        [this](std::optional<Error> e) { stops.push(std::move(e)); });
    stream->start();
  }
  CaptureConfig mainConfig(int width = 1280, int height = 720) {
    // Uses a capture of its own to learn the display's ID, so a configuration can be made before
    // startCapture() has set the member. The cursor is off by default to keep it out of compared
    // pictures.
    auto displays = X11ScreenCapture::create(server->display())->shareableDisplays();
    EXPECT_EQ(displays.size(), 1u);
    CaptureConfig config;
    config.displayID = displays.at(0).id;
    config.width = width;
    config.height = height;
    config.showsCursor = false;
    return config;
  }
  // Decodes a frame by encoding it, as a client would see it.
  RgbaImage roundTrip(const FrameRef& frame, int64_t bitrate = 12'000'000) {
    auto factory = FfmpegVideoEncoder::createFactory();
    std::optional<EncodedSample> sample;
    EncoderConfig config{VideoCodec::h264, frame->width, frame->height};
    config.averageBitrate = bitrate;
    auto encoder = factory->create(config, [&](int status, std::optional<EncodedSample> s) {
      EXPECT_EQ(status, 0);
      sample = std::move(s);
    });
    // The sample is read right after this call, so the encoder's callback must have run by the
    // time it returns. It has to be a sync sample with a format, because the decoder is configured
    // from that format's parameter sets and has no earlier frame to build on.
    encoder->encode(frame, Clock::now(), true);
    EXPECT_TRUE(sample && sample->isSync && sample->format);
    auto decoder = VideoDecoders::create();
    decoder->configure(VideoCodec::h264, sample->format->parameterSets);
    auto picture = decoder->decode(sample->data);
    EXPECT_TRUE(picture);
    return picture.value_or(RgbaImage{});
  }

  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<test::XDrawing> drawing;
  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<ScreenCapture> capture;
  std::unique_ptr<CaptureStream> stream;
  // Being declared after the stream, the inboxes are destroyed before it. The callbacks push into
  // them, so the stream has to be stopped by then, which TearDown() does.
  test::Inbox<FrameRef> frames;
  test::Inbox<std::optional<Error>> stops;
};

TEST_F(X11ScreenCaptureTest, ListsMonitorsWithTheirSize) {
  auto displays = X11ScreenCapture::create(server->display())->shareableDisplays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].width, 1280);
  EXPECT_EQ(displays[0].height, 720);
}

TEST_F(X11ScreenCaptureTest, KnownPictureSurvivesCaptureEncodeAndDecode) {
  drawing->drawPattern(1280, 720);
  drawing->sync();
  startCapture(mainConfig());
  ASSERT_TRUE(frames.waitFor(1, 5s));
  FrameRef frame = frames.items()[0];
  EXPECT_EQ(frame->width, 1280);
  // Encoding is lossy, so the pictures are compared by signal-to-noise ratio and not for equality.
  // By the usual formula for 8-bit samples, 35 dB is a root-mean-square error of about 4.5 out of
  // 255.
  double quality = test::psnr(roundTrip(frame), test::XDrawing::picture(1280, 720));
  EXPECT_GT(quality, 35) << quality;
  RecordProperty("psnr", std::to_string(quality));
}

TEST_F(X11ScreenCaptureTest, ScalesToTheOutputSize) {
  drawing->drawPattern(1280, 720, 2);
  drawing->sync();
  startCapture(mainConfig(640, 360));
  ASSERT_TRUE(frames.waitFor(1, 5s));
  FrameRef frame = frames.items()[0];
  ASSERT_EQ(frame->width, 640);
  ASSERT_EQ(frame->height, 360);
  // The reference is generated at 640x360, not scaled down from the drawing, so the bound is
  // looser than for the unscaled picture: 28 against 35.
  EXPECT_GT(test::psnr(roundTrip(frame), test::XDrawing::picture(640, 360, 2)), 28);
}

// Without XDamage the stream compares each frame with the last; a still
// screen delivers nothing all the same (with damage: CaptureContractTest).
TEST_F(X11ScreenCaptureTest, ComparingFramesAStillScreenDeliversNothingUntilItChanges) {
  drawing->drawPattern(1280, 720);
  drawing->sync();
  startCapture(mainConfig(), false);
  ASSERT_TRUE(frames.waitFor(1, 5s));
  // Leaves time for an unwanted second frame to show up before the count is checked.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(frames.size(), 1u) << "a still screen delivered frames";
  drawing->fill({100, 100, 200, 150, 0xE03020});
  drawing->sync();
  ASSERT_TRUE(frames.waitFor(2, 5s)) << "a change delivered no frame";
}

// The brightest luma near a pointer position: a cursor drawn on black shows
// up there (its hot spot is its top-left corner, so look mostly below right).
int brightestAround(const FrameRef& frame, int cx, int cy) {
  int brightest = 0;
  // The window is 40 by 40 pixels and is not clipped, so the position must lie at least 20 pixels
  // inside the frame. For (640, 360) it covers columns 620 to 659 and rows 340 to 379.
  for (int y = cy - 20; y < cy + 20; ++y) {
    for (int x = cx - 20; x < cx + 20; ++x) {
      // Rows are found by the stride, not the width, since a row may be padded at its end.
      brightest = std::max<int>(brightest, frame->planes[0][y * frame->strides[0] + x]);
    }
  }
  return brightest;
}

TEST_F(X11ScreenCaptureTest, CursorIsDrawnOnlyWhenAsked) {
  auto darkAroundPointer = [&](bool showsCursor) {
    // The lambda runs twice, and without this the second run would look at the first run's frame.
    frames.clear();
    drawing->fill({0, 0, 1280, 720, 0x000000});
    drawing->movePointer(640, 360);
    drawing->sync();
    CaptureConfig config = mainConfig();
    config.showsCursor = showsCursor;
    startCapture(config);
    EXPECT_TRUE(frames.waitFor(1, 5s));
    const int brightest = brightestAround(frames.items().at(0), 640, 360);
    stream->stop();
    stream.reset();
    return brightest;
  };
  EXPECT_LE(darkAroundPointer(false), 17);  // limited-range black is 16
  // The background is the same black as before, so anything this bright has to be the cursor.
  EXPECT_GT(darkAroundPointer(true), 60);
}

TEST_F(X11ScreenCaptureTest, APointerMoveAloneDeliversAFrameWithTheCursor) {
  drawing->fill({0, 0, 1280, 720, 0x000000});
  drawing->movePointer(100, 100);
  drawing->sync();
  CaptureConfig config = mainConfig();
  config.showsCursor = true;
  startCapture(config);
  ASSERT_TRUE(frames.waitFor(1, 5s));
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(frames.size(), 1u) << "a still screen with a still pointer delivered frames";

  // A device move (XTest, as the host's own input injection makes them).
  Display* dpy = XOpenDisplay(server->display().c_str());
  ASSERT_NE(dpy, nullptr);
  // Screen -1 means the one the pointer is on. The last argument is a delay, and CurrentTime is 0,
  // so the move happens at once.
  XTestFakeMotionEvent(dpy, -1, 900, 500, CurrentTime);
  // Xlib buffers requests; this sends the move and returns once the server has processed it.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  ASSERT_TRUE(frames.waitFor(2, 5s)) << "the pointer moved and no frame came";
  // The new position is far from (100, 100), so a cursor left at the old place would fall outside
  // the window searched.
  EXPECT_GT(brightestAround(frames.items().back(), 900, 500), 60)
      << "the cursor is not drawn where the pointer went";

  // A warp by a program raises no motion event; it is found all the same.
  drawing->movePointer(300, 200);
  drawing->sync();
  ASSERT_TRUE(frames.waitFor(3, 5s)) << "the pointer was warped and no frame came";
  EXPECT_GT(brightestAround(frames.items().back(), 300, 200), 60);
}

// The error `fn` throws; nothing when it returns.
template <typename F>
std::optional<Error> thrown(F&& fn) {
  try {
    fn();
  } catch (const Error& error) {
    // Only Error is turned into a result; an exception of another type passes through and fails
    // the test.
    return error;
  }
  return std::nullopt;
}

TEST_F(X11ScreenCaptureTest, RefusedRequestsSayWhy) {
  capture = X11ScreenCapture::create(server->display());
  const auto ignoreFrame = [](FrameRef) {};
  const auto ignoreStop = [](std::optional<Error>) {};
  CaptureConfig unknown = mainConfig();
  unknown.displayID += 777;
  CaptureConfig empty = mainConfig();
  empty.height = 0;
  // Stopping uses a stream up even if it never ran, so the third case below gets alreadyStarted.
  auto used = capture->createStream(mainConfig(), *queue, ignoreFrame, ignoreStop);
  used->stop();
  struct Case {
    const char* name;
    std::function<void()> request;
    CaptureError expected;
  };
  // The refusals come at different steps: a size without pixels is refused by createStream()
  // itself, while an unknown display is refused only by start().
  const Case cases[] = {
      {"a display that does not exist",
       [&] { capture->createStream(unknown, *queue, ignoreFrame, ignoreStop)->start(); },
       CaptureError::displayGone},
      {"no pixels", [&] { capture->createStream(empty, *queue, ignoreFrame, ignoreStop); },
       CaptureError::invalidSize},
      {"a stream stopped before it started", [&] { used->start(); }, CaptureError::alreadyStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = thrown(c.request);
    ASSERT_TRUE(error);
    EXPECT_TRUE(isCaptureError(*error, c.expected)) << error->domain << " " << error->code;
  }
}

TEST_F(X11ScreenCaptureTest, UnknownDisplayFailsToStartAndStopIsFinal) {
  CaptureConfig config = mainConfig();
  config.displayID += 777;
  capture = X11ScreenCapture::create(server->display());
  stream = capture->createStream(
      config, *queue, [this](FrameRef f) { frames.push(f); },
      [this](std::optional<Error> e) { stops.push(e); });
  EXPECT_THROW(stream->start(), Error);
  stream->stop();
  // A second stop() must do no harm, even on a stream whose start failed.
  stream->stop();

  startCapture(mainConfig());
  ASSERT_TRUE(frames.waitFor(1, 5s));
  stream->stop();
  // Counted after stop() has returned, so frames delivered before that do not matter; the fill
  // below is a change that a running stream would report.
  size_t count = frames.size();
  drawing->fill({0, 0, 300, 300, 0x2040E0});
  drawing->sync();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(frames.size(), count) << "a frame arrived after stop()";
  // Covers both streams: a failed start reaches the caller as an exception, and a stop the caller
  // asked for is not reported back through the stop callback.
  EXPECT_EQ(stops.size(), 0u);
}

}  // namespace
}  // namespace zyno
