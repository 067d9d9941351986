// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ScreenStreamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "base/ManualQueue.h"
#include "protocol/VideoPayload.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeScreenCapture.h"
#include "tests/fakes/FakeVideoEncoder.h"

namespace zyno {
namespace {

using test::FakeDisplays;
using test::FakeScreenCapture;
using test::FakeVideoEncoderFactory;
using test::makeTestFrame;
using namespace std::chrono_literals;

// The capture lists kMain first, which makes it the fallback for an unknown id. kRetina's mode has
// twice as many pixels as its bounds have units, so a size taken from the wrong one shows.
constexpr DisplayID kMain = 11;
constexpr DisplayID kRetina = 22;

// What the streamer handed to the session, in order.
struct Sent {
  // Only a configuration carries the codec flag; for a frame, hevc stays false whatever the codec,
  // and the first payload byte tells a key frame.
  enum Kind { config, frame } kind;
  Bytes payload;
  bool hevc = false;
};

// Fixture that drives the streamer on virtual time between a fake capture, fake encoders and a
// fake session. The callbacks record what comes out in sent, thresholds and stops, while backedUp
// is the link state a test sets. The streamer is declared after the capture, encoders, displays
// and queue it is created with, so it is destroyed before them.
class ScreenStreamerTest : public ::testing::Test {
 protected:
  ScreenStreamerTest()
      : capture({{kMain, 1920, 1080}, {kRetina, 1512, 982}}),
        displays({{kMain, {{0, 0}, {1920, 1080}}, Size{1920, 1080}, "Main"},
                  {kRetina, {{1920, 0}, {1512, 982}}, Size{3024, 1964}, "Retina"}}) {
    streamer = ScreenStreamer::create(capture, encoders, displays, queue);
    streamer->onConfig = [this](Bytes payload, bool hevc) {
      sent.push_back({Sent::config, std::move(payload), hevc});
    };
    streamer->onFrame = [this](Bytes payload) {
      sent.push_back({Sent::frame, std::move(payload), false});
    };
    // Each question about the link is logged with its threshold, so the size of thresholds counts
    // the polls and its values show the allowance used.
    streamer->isBackedUp = [this](int64_t threshold) {
      thresholds.push_back(threshold);
      return backedUp;
    };
    streamer->onStop = [this](std::optional<Error> error) {
      stops.push_back(error ? error->description : "no error");
    };
  }

  // Needs a non-null streamer: a test that drops its own must put another in its place.
  ~ScreenStreamerTest() override {
    run([this] { streamer->stop(); });
  }

  // Runs `fn` as the session does, as a task; the tasks of these tests run on
  // the capture queue, so the streamer's hops onto it run inline.
  void run(std::function<void()> fn) {
    // An exception thrown in the task is carried out by hand and rethrown here, so a failed start
    // reaches the caller as if called directly. The lambda refers to locals of this function,
    // which is why the clock is drained before it returns.
    std::exception_ptr failure;
    tasks.spawn([&] {
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    clock->runUntilIdle();
    if (failure) std::rethrow_exception(failure);
  }
  void start(DisplayID id = kMain, StreamSettings settings = {}) {
    run([&] { streamer->start(id, settings); });
  }
  // Only an Error is caught; other exceptions go on to the test. If the start succeeds, the test
  // is marked failed and an empty error returned, so the caller's checks still run.
  Error startFailure(DisplayID id = kMain, StreamSettings settings = {}) {
    try {
      start(id, settings);
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "start did not fail";
    return Error("", 0, "");
  }
  // Requires a capture that accepts the frame. Draining the clock runs the work due now but not a
  // retry timer set for later, so a held frame is still held on return. The frame is returned so
  // that tests can compare it by identity with what was encoded.
  FrameRef push(FrameRef frame = makeTestFrame()) {
    EXPECT_TRUE(capture.pushFrame(frame));
    clock->runUntilIdle();
    return frame;
  }
  // The streamer's capture-queue state, read as a task of that queue.
  VideoRate rate() {
    return queue.runAsTask([this] { return streamer->rate(); });
  }
  bool holdsFrame() {
    return queue.runAsTask([this] { return streamer->holdsFrame(); });
  }
  // One letter per item in order: C for a configuration, K for a key frame, F for another frame. A
  // first frame and its successor read "CKF". An empty frame payload makes at() throw rather than
  // pass as an F.
  std::string kinds() const {
    std::string out;
    for (const auto& s : sent) out += s.kind == Sent::config ? 'C' : (s.payload.at(0) ? 'K' : 'F');
    return out;
  }

  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.capture"};
  // The pool is bound to the capture queue, so it comes after the queue, as the queue comes after
  // the clock.
  ManualTaskPool tasks{queue};
  FakeScreenCapture capture;
  FakeVideoEncoderFactory encoders;
  FakeDisplays displays;
  std::shared_ptr<ScreenStreamer> streamer;
  std::vector<Sent> sent;
  std::vector<int64_t> thresholds;
  std::vector<std::string> stops;
  bool backedUp = false;
};

TEST(ScreenStreamerRules, OutputSize) {
  struct Case {
    Size display;
    int64_t maxLongEdge;
    Size expected;
  };
  // The long edge is limited by the client's value, if positive, and by 4096, and the short one
  // follows in proportion, rounded down to even. For 3024x1964 at 1920 the height is 1964 * 1920 /
  // 3024 = 1246.98, so 1246. A client limit of 5000 does not lift the 4096, the largest 64-bit
  // limit must not overflow the arithmetic, and an empty display stays empty.
  const std::vector<Case> cases = {
      {{3024, 1964}, 1920, {1920, 1246}},
      {{3024, 1964}, 0, {3024, 1964}},
      {{3024, 1964}, -1920, {3024, 1964}},  // negative means no client limit
      {{6016, 3384}, 0, {4096, 2304}},
      {{6016, 3384}, 5000, {4096, 2304}},
      {{1280, 720}, 1920, {1280, 720}},    // never enlarged
      {{1964, 3024}, 1920, {1246, 1920}},  // portrait
      {{1365, 767}, 0, {1364, 766}},       // both sides even
      {{2560, 1440}, std::numeric_limits<int64_t>::max(), {2560, 1440}},
      {{0, 0}, 1920, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenStreamer::outputSize(c.display, c.maxLongEdge), c.expected)
        << c.display.width << "x" << c.display.height << " at " << c.maxLongEdge;
  }
}

TEST(ScreenStreamerRules, EffectiveSettings) {
  const int64_t huge = std::numeric_limits<int64_t>::max();
  // The first triple is replaced as a whole; with a bitrate of 20 or a rate of 30 instead, it
  // stays as given. Frame rates are held to 1 through 240. The value 2'147'483'648 is one more
  // than a 32-bit int holds, so the limit has to be applied before any narrowing, or it could turn
  // negative and end up as 1.
  const std::vector<std::pair<StreamSettings, StreamSettings>> cases = {
      {{2560, 60, 24}, {1920, 60, 12}},
      {{2560, 60, 20}, {2560, 60, 20}},
      {{2560, 30, 24}, {2560, 30, 24}},
      {{1920, 120, 12}, {1920, 120, 12}},
      {{1920, 0, 12}, {1920, 1, 12}},
      {{1920, -30, 12}, {1920, 1, 12}},
      {{1920, 2'147'483'648, 12}, {1920, 240, 12}},
      {{1920, huge, 12}, {1920, 240, 12}},
      {{-1, 60, 0}, {-1, 60, 0}},  // the encoder and size rules handle these
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(ScreenStreamer::effectiveSettings(given), expected)
        << given.maxLongEdge << "/" << given.fps << "/" << given.bitrateMbps;
  }
}

TEST(ScreenStreamerRules, BacklogThreshold) {
  // The threshold is 50 milliseconds of the stream in bytes, which is the bitrate divided by 160,
  // held between 16'000 and 128'000. So 12'000'000 gives 75'000, 2'560'000 lands exactly on the
  // lower limit, and 24'000'000 would give 150'000 but is cut to 128'000.
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {12'000'000, 75'000}, {2'000'000, 16'000}, {24'000'000, 128'000}, {2'559'999, 16'000},
      {2'560'000, 16'000},  {4'000'000, 25'000}, {700'000, 16'000},     {60'000'000, 128'000},
  };
  for (const auto& [bitrate, threshold] : cases) {
    EXPECT_EQ(ScreenStreamer::backlogThreshold(bitrate), threshold) << bitrate;
  }
}

TEST(ScreenStreamerRules, CaptureConfig) {
  // Width and height come from the size argument, not from the settings' long edge; the calls
  // below pass an edge of 0 and still ask for 8x8. The interval is one second divided by the frame
  // rate.
  const CaptureConfig at60 =
      ScreenStreamer::captureConfig(kMain, {1920, 1246}, {1920, 60, 12}, false);
  EXPECT_EQ(at60.displayID, kMain);
  EXPECT_EQ(at60.width, 1920);
  EXPECT_EQ(at60.height, 1246);
  EXPECT_EQ(at60.minimumFrameInterval, seconds(1.0 / 60));
  EXPECT_EQ(at60.queueDepth, 4);
  EXPECT_FALSE(at60.showsCursor);
  EXPECT_EQ(ScreenStreamer::captureConfig(kMain, {8, 8}, {0, 1, 1}, true).minimumFrameInterval,
            seconds(1));
  EXPECT_EQ(ScreenStreamer::captureConfig(kMain, {8, 8}, {0, 2, 1}, true).minimumFrameInterval,
            seconds(0.5));
}

TEST_F(ScreenStreamerTest, StartCapturesTheRequestedDisplayAtItsModeSize) {
  streamer->showsCursor = false;
  // The bounds are 1512x982 units and the mode 3024x1964 pixels. Sizing from the units would give
  // 1512x982, as pictures are never enlarged; the pixels give 1920x1246.
  start(kRetina, {1920, 30, 12});
  EXPECT_EQ(streamer->displayID(), kRetina);
  EXPECT_EQ(streamer->outputSize(), (Size{1920, 1246})) << "sized from the mode's pixels";
  EXPECT_EQ(streamer->settings(), (StreamSettings{1920, 30, 12}));
  EXPECT_FALSE(streamer->usingHEVC());
  ASSERT_EQ(capture.configs().size(), 1u);
  const CaptureConfig config = capture.configs()[0];
  EXPECT_EQ(config.displayID, kRetina);
  EXPECT_EQ(config.width, 1920);
  EXPECT_EQ(config.height, 1246);
  EXPECT_EQ(config.minimumFrameInterval, seconds(1.0 / 30));
  EXPECT_FALSE(config.showsCursor);
  EXPECT_EQ(capture.runningCount(), 1);
  const EncoderConfig encoder = encoders.lastEncoder().config;
  EXPECT_EQ(encoder.codec, VideoCodec::h264);
  EXPECT_EQ(encoder.width, 1920);
  EXPECT_EQ(encoder.height, 1246);
  EXPECT_EQ(encoder.expectedFrameRate, 30);
  // This 30 is a duration in seconds, unlike the 30 frames per second checked above it.
  EXPECT_EQ(encoder.maxKeyframeInterval, seconds(30));
}

TEST_F(ScreenStreamerTest, AMissingDisplayStreamsTheFirstOne) {
  displays.remove(kMain);  // its mode can no longer be read: the capture's size counts
  // No display has this id, so the first in the capture's list is taken. That one is gone from the
  // displays but still in the capture, whose own 1920x1080 then sets the size.
  start(4242);
  EXPECT_EQ(streamer->displayID(), kMain);
  EXPECT_EQ(capture.configs().at(0).displayID, kMain);
  EXPECT_EQ(streamer->outputSize(), (Size{1920, 1080}));
}

TEST_F(ScreenStreamerTest, TheLegacyPresetAndNegativeEdgeOnStart) {
  start(kRetina, {2560, 60, 24});
  EXPECT_EQ(streamer->settings(), (StreamSettings{1920, 60, 12}));
  EXPECT_EQ(streamer->outputSize(), (Size{1920, 1246}));
  EXPECT_EQ(encoders.lastEncoder().config.averageBitrate, 12'000'000);

  // A negative edge means no client limit, and 3024 is below the 4096 cap, so the full mode size
  // is streamed.
  start(kRetina, {-5, 60, 12});
  EXPECT_EQ(streamer->outputSize(), (Size{3024, 1964}));
}

TEST_F(ScreenStreamerTest, FrameRatesThatCannotBeAnIntervalAreClamped) {
  const int64_t huge = std::numeric_limits<int64_t>::max();
  const std::vector<std::pair<int64_t, int>> cases = {
      {0, 1}, {-60, 1}, {1, 1}, {2'147'483'648, 240}, {huge, 240}};
  for (const auto& [fps, expected] : cases) {
    SCOPED_TRACE(fps);
    // Each round starts over a stream that still runs; the count of one shows that the new start
    // ended the earlier capture.
    start(kMain, {1920, fps, 12});
    EXPECT_EQ(capture.runningCount(), 1);
    EXPECT_EQ(capture.configs().back().minimumFrameInterval,
              expected < 2 ? seconds(1) : seconds(1.0 / expected));
    EXPECT_EQ(encoders.lastEncoder().config.expectedFrameRate, expected);
  }
}

TEST_F(ScreenStreamerTest, BitrateLimitsAndStartingRate) {
  struct Case {
    bool hevc;
    int64_t mbps;
    int64_t ceiling;
    int64_t start;
  };
  // The requested rate is held to 1 through 60 Mbit/s, which gives the ceiling. H.264 starts at
  // that ceiling and HEVC at 70 percent of it: 12'000'000 becomes 8'400'000. The lower limit
  // applies to the ceiling only, so HEVC at 1 Mbit/s starts at 700'000.
  const std::vector<Case> cases = {
      {false, 12, 12'000'000, 12'000'000},  {false, 0, 1'000'000, 1'000'000},
      {false, -3, 1'000'000, 1'000'000},    {false, 1, 1'000'000, 1'000'000},
      {false, 100, 60'000'000, 60'000'000}, {true, 12, 12'000'000, 8'400'000},
      {true, 1, 1'000'000, 700'000},        {true, 100, 60'000'000, 42'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mbps) + (c.hevc ? " HEVC" : " H.264"));
    streamer->preferHEVC = c.hevc;
    start(kMain, {1920, 60, c.mbps});
    const auto encoder = encoders.lastEncoder();
    EXPECT_EQ(encoder.config.codec, c.hevc ? VideoCodec::hevc : VideoCodec::h264);
    EXPECT_EQ(encoder.config.requireHardware, c.hevc);
    // The encoder is created with the ceiling; the starting rate arrives afterwards as its first
    // and only bitrate change.
    EXPECT_EQ(encoder.config.averageBitrate, c.ceiling);
    EXPECT_EQ(encoder.bitrates, std::vector<int64_t>{c.start}) << "start rate set after creation";
    EXPECT_EQ(rate(), VideoRate(c.start));
    EXPECT_EQ(streamer->usingHEVC(), c.hevc);
  }
}

TEST_F(ScreenStreamerTest, HEVCFallsBackToH264) {
  streamer->preferHEVC = true;
  // Refusing HEVC makes the same start try a second encoder with H.264 instead of failing.
  // Everything reported later must follow the codec in use, not the preferred one: the getter, the
  // starting rate and the flag sent with the configuration.
  encoders.failHEVC(-12908);
  start();
  EXPECT_FALSE(streamer->usingHEVC());
  const auto attempts = encoders.attempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].codec, VideoCodec::hevc);
  EXPECT_TRUE(attempts[0].requireHardware);
  EXPECT_EQ(attempts[1].codec, VideoCodec::h264);
  EXPECT_EQ(rate(), VideoRate(12'000'000)) << "the H.264 rate, not 70 %";
  push();
  ASSERT_FALSE(sent.empty());
  EXPECT_FALSE(sent[0].hevc);
}

TEST_F(ScreenStreamerTest, HEVCConfigurationIsFlagged) {
  streamer->preferHEVC = true;
  start();
  EXPECT_TRUE(streamer->usingHEVC());
  push();
  ASSERT_EQ(kinds(), "CK");
  EXPECT_TRUE(sent[0].hevc);
  EXPECT_EQ(VideoPayload::parseParameterSets(sent[0].payload),
            FakeVideoEncoderFactory::parameterSetsFor(VideoCodec::hevc));
}

// Walks through the stages of a start in order: asking for the content, choosing a display,
// creating the encoder, starting the capture. Each failure is cleared before the next is set, so
// just one stage fails at a time. Errors of the capture come through unchanged, while a missing
// display and a refused encoder get the streamer's own error.
TEST_F(ScreenStreamerTest, StartFailures) {
  capture.failShareable(Error("capture", 3801, "The user declined"));
  Error declined = startFailure();
  EXPECT_EQ(declined.domain, "capture");
  EXPECT_EQ(declined.code, 3801);
  EXPECT_EQ(declined.description, "The user declined");

  capture.failShareable(std::nullopt);
  capture.setDisplays({});
  Error none = startFailure();
  EXPECT_EQ(none.domain, "Zyno Vivador");
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.description, "No display to capture");

  capture.setDisplays({{kMain, 1920, 1080}});
  encoders.failH264(-12902);
  streamer->preferHEVC = true;
  encoders.failHEVC(-12908);
  Error encoder = startFailure();
  EXPECT_EQ(encoder.domain, "Zyno Vivador");
  // Both codecs are refused with different codes, and the error carries the one from the H.264
  // attempt, the last made.
  EXPECT_EQ(encoder.code, -12902);
  EXPECT_EQ(encoder.description, "Could not start the video encoder (-12902)");

  encoders.failH264(std::nullopt);
  encoders.failHEVC(std::nullopt);
  // By now an encoder and a capture stream exist, so this late failure has to give the stream up
  // again, as the checks below require.
  capture.failStart(Error("capture", 7, "start refused"));
  EXPECT_EQ(startFailure().description, "start refused");

  EXPECT_EQ(capture.runningCount(), 0) << "no failed attempt keeps a capture";
  for (const auto& s : capture.streams()) EXPECT_TRUE(s.destroyed);

  capture.failStart(std::nullopt);
  start();
  EXPECT_EQ(capture.runningCount(), 1) << "a later start succeeds";
}

// A decoder needs the parameter sets before the first key frame, so the order C, K is fixed. Only
// the first frame is forced to be a key frame; the second is encoded as usual.
TEST_F(ScreenStreamerTest, FirstFrameIsAKeyFramePrecededByItsConfiguration) {
  start();
  const FrameRef first = push();
  const FrameRef second = push();
  ASSERT_EQ(kinds(), "CKF");
  EXPECT_FALSE(sent[0].hevc);
  EXPECT_EQ(VideoPayload::parseParameterSets(sent[0].payload),
            FakeVideoEncoderFactory::parameterSetsFor(VideoCodec::h264));
  EXPECT_EQ(sent[1].payload.size(), 1u + 4 + 1000) << "flag byte, then the sample as encoded";
  const auto encodes = encoders.lastEncoder().encodes;
  ASSERT_EQ(encodes.size(), 2u);
  EXPECT_EQ(encodes[0].frame, first);
  EXPECT_TRUE(encodes[0].forceKeyframe);
  EXPECT_EQ(encodes[1].frame, second);
  EXPECT_FALSE(encodes[1].forceKeyframe);

  // Each frame counts 1 + 4 + 1000 = 1005 bytes; the configuration's bytes are left out. Taking
  // the statistics also resets them, as the next line shows.
  EXPECT_EQ(streamer->takeStatistics(), (ScreenStreamer::Statistics{2, 2 * 1005}));
  EXPECT_EQ(streamer->takeStatistics(), (ScreenStreamer::Statistics{0, 0}));

  start();  // a restart forces a key frame again and keeps the counters running
  push();
  EXPECT_EQ(kinds(), "CKFCK");
  EXPECT_EQ(streamer->takeStatistics().framesSent, 1);
}

TEST_F(ScreenStreamerTest, EncoderErrorsAndKeyFramesWithoutFormat) {
  start();
  encoders.setEncodeStatus(-12911);
  // The encoding fails and nothing is sent, yet the picture is kept: the key frame request below,
  // with no further capture, has this frame to encode again.
  push();
  EXPECT_TRUE(sent.empty());
  encoders.setEncodeStatus(0);
  encoders.setKeyFramesWithoutFormat(true);
  streamer->requestKeyframe();
  clock->runUntilIdle();
  EXPECT_EQ(kinds(), "K") << "a key frame without a format goes out alone";
}

TEST_F(ScreenStreamerTest, BackedUpFramesReplaceTheHeldOneAndOnlyTheNewestIsEncoded) {
  start();
  push();
  backedUp = true;
  push();
  push();
  // Of four captures the first is encoded, the second is held, and the third and fourth each
  // replace the one held. That makes captured 4 and replaced 2.
  const FrameRef newest = push();
  EXPECT_EQ(encoders.lastEncoder().encodes.size(), 1u);
  EXPECT_TRUE(holdsFrame());
  EXPECT_EQ(rate().captured, 4);
  EXPECT_EQ(rate().replaced, 2) << "the first held frame replaced nothing";

  backedUp = false;
  // Sending resumes at once, without waiting for the retry 8 milliseconds later. The full second
  // further down shows that this retry does not encode the frame again.
  streamer->resumeSending();
  clock->runUntilIdle();
  const auto encodes = encoders.lastEncoder().encodes;
  ASSERT_EQ(encodes.size(), 2u);
  EXPECT_EQ(encodes[1].frame, newest);
  EXPECT_FALSE(holdsFrame());
  clock->advance(1s);
  EXPECT_EQ(encoders.lastEncoder().encodes.size(), 2u) << "nothing else was waiting";
  EXPECT_EQ(kinds(), "CKF");
}

// Counts the questions to the link: one for the first capture, one at 8 milliseconds, one for each
// of two more captures, one at the next retry and a last one that finds the link free, six in all.
TEST_F(ScreenStreamerTest, ABackedUpLinkIsPolledEvery8Milliseconds) {
  start();
  backedUp = true;
  push();
  EXPECT_EQ(thresholds.size(), 1u);
  clock->advance(7ms);
  EXPECT_EQ(thresholds.size(), 1u);
  clock->advance(1ms);
  EXPECT_EQ(thresholds.size(), 2u);
  // Newer frames while a retry waits neither poll again nor add retries.
  push();
  push();
  EXPECT_EQ(thresholds.size(), 4u) << "each capture asks once";
  // However many frames come in while the link is full, a single retry is pending; one timer per
  // frame would multiply the polls.
  EXPECT_EQ(clock->pendingCount(), 1u);
  clock->advance(8ms);
  EXPECT_EQ(thresholds.size(), 5u);
  EXPECT_TRUE(encoders.lastEncoder().encodes.empty());

  backedUp = false;
  clock->advance(8ms);
  EXPECT_EQ(encoders.lastEncoder().encodes.size(), 1u);
  EXPECT_EQ(clock->pendingCount(), 0u) << "no retry once the frame went out";
  clock->advance(1s);
  EXPECT_EQ(thresholds.size(), 6u);
}

TEST_F(ScreenStreamerTest, ThresholdFollowsTheBitrate) {
  // At 2 Mbit/s the division by 160 gives 12'500, raised to 16'000; at 24 it gives 150'000, cut to
  // 128'000. The log is cleared in each round because it would still hold the previous rate's
  // threshold.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{12, 75'000}, {2, 16'000}, {24, 128'000}};
  for (const auto& [mbps, threshold] : cases) {
    SCOPED_TRACE(mbps);
    thresholds.clear();
    start(kMain, {1920, 60, mbps});
    push();
    EXPECT_EQ(thresholds, std::vector<int64_t>{threshold});
  }
}

TEST_F(ScreenStreamerTest, ReplacedFramesLowerTheEncodersBitrate) {
  start();
  backedUp = true;
  // Eleven captures, 50 milliseconds apart: the first is held and the next ten each replace a held
  // frame, over half a second.
  for (int i = 0; i <= 10; ++i) {
    push();
    clock->advance(50ms);
  }
  EXPECT_EQ(rate().bitrate, 8'000'000);
  // The rate drops once, to two thirds of the start. The threshold follows with 8'000'000 / 160 =
  // 50'000.
  EXPECT_EQ(encoders.lastEncoder().bitrates, (std::vector<int64_t>{12'000'000, 8'000'000}));
  EXPECT_EQ(thresholds.back(), 50'000) << "the backlog allowance shrinks with it";
}

// On a still screen no new capture arrives, so the streamer has to keep the last picture after
// encoding it, and keep it again after the first repeat. Each repeat sends the configuration too.
TEST_F(ScreenStreamerTest, TwoKeyframeRequestsOnAStillScreenGiveTwoKeyFramesOfTheLastPicture) {
  start();
  push();
  const FrameRef last = push();
  sent.clear();
  streamer->requestKeyframe();
  clock->runUntilIdle();
  streamer->requestKeyframe();
  clock->runUntilIdle();
  EXPECT_EQ(kinds(), "CKCK");
  const auto encodes = encoders.lastEncoder().encodes;
  ASSERT_EQ(encodes.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(encodes[i].frame, last);
    EXPECT_TRUE(encodes[i].forceKeyframe);
  }
}

TEST_F(ScreenStreamerTest, AKeyframeRequestPrefersTheWaitingFrame) {
  start();
  push();
  backedUp = true;
  const FrameRef waiting = push();
  // The request comes while the link is full, so it has to be remembered until the retry. Then a
  // single encoding serves both: the waiting frame goes out as the key frame, and the older
  // picture is not repeated before it.
  streamer->requestKeyframe();
  clock->runUntilIdle();
  backedUp = false;
  clock->advance(8ms);
  const auto encodes = encoders.lastEncoder().encodes;
  ASSERT_EQ(encodes.size(), 2u);
  EXPECT_EQ(encodes[1].frame, waiting);
  EXPECT_TRUE(encodes[1].forceKeyframe);
}

TEST_F(ScreenStreamerTest, AStillScreenSendsNothingAndLeavesTheRateAlone) {
  start();
  streamer->requestKeyframe();  // nothing was encoded yet: nothing to repeat
  clock->advance(10s);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(encoders.lastEncoder().encodes.empty());
  EXPECT_EQ(rate(), VideoRate(12'000'000));
  EXPECT_EQ(streamer->takeStatistics(), (ScreenStreamer::Statistics{0, 0}));
}

TEST_F(ScreenStreamerTest, StopEndsCaptureAndEncoderAndDeliversTheLastFrames) {
  // The encoder now keeps its output until it is finished, so the first frame is still inside it
  // when the stop begins. The second is held by the streamer because of the full link.
  encoders.setEmitSynchronously(false);
  start();
  push();
  backedUp = true;
  push();
  EXPECT_TRUE(sent.empty()) << "the encoder still holds its frame";
  run([this] { streamer->stop(); });
  // The stop has to finish the encoder while output is still accepted. The frame the streamer held
  // was never encoded and is dropped, hence no third letter.
  EXPECT_EQ(kinds(), "CK") << "the encoder's last frame still went out";
  EXPECT_EQ(capture.runningCount(), 0);
  EXPECT_TRUE(capture.streams().at(0).destroyed);
  EXPECT_EQ(encoders.liveCount(), 0);
  EXPECT_FALSE(holdsFrame());
  EXPECT_EQ(clock->pendingCount(), 0u) << "the retry was cancelled";
  EXPECT_FALSE(capture.pushFrame(makeTestFrame()));
  // The stop also lets go of the last picture, so a key frame request finds nothing to repeat.
  streamer->requestKeyframe();
  clock->advance(1s);
  EXPECT_EQ(kinds(), "CK") << "nothing is re-encoded after a stop";
}

TEST_F(ScreenStreamerTest, LateDeliveriesOfAnEarlierCaptureAreIgnored) {
  start(kMain);
  start(kRetina);
  // Index 0 is the capture the second start replaced and index 1 the current one. Callbacks of the
  // old one may still arrive, so the streamer must tell them apart, or it would encode the wrong
  // display's picture and report a stop for a stream that runs.
  capture.deliverLate(0, makeTestFrame());
  capture.endLate(0, Error("capture", 5, "stopped"));
  clock->runUntilIdle();
  EXPECT_TRUE(encoders.lastEncoder().encodes.empty());
  EXPECT_FALSE(holdsFrame());
  EXPECT_TRUE(stops.empty()) << "only the current capture's stop restarts the session";
  capture.deliverLate(1, makeTestFrame());
  clock->runUntilIdle();
  EXPECT_EQ(encoders.lastEncoder().encodes.size(), 1u);
}

TEST_F(ScreenStreamerTest, ACaptureThatEndsByItselfReportsOnStop) {
  start();
  // A capture that ends by itself is reported whether or not it gives an error, and the streamer
  // can be started again after it. The fixture writes a missing error as "no error".
  ASSERT_TRUE(capture.endCapture(Error("capture", 5, "display went away")));
  clock->runUntilIdle();
  EXPECT_EQ(stops, std::vector<std::string>{"display went away"});
  start();
  ASSERT_TRUE(capture.endCapture(std::nullopt));
  clock->runUntilIdle();
  EXPECT_EQ(stops, (std::vector<std::string>{"display went away", "no error"}));
}

TEST_F(ScreenStreamerTest, ARestartLeavesOneCapture) {
  start(kMain);
  start(kRetina);
  EXPECT_EQ(capture.runningCount(), 1);
  const auto streams = capture.streams();
  ASSERT_EQ(streams.size(), 2u);
  // The first stream is stopped by the second start itself, with no stop call in between, and its
  // encoder is gone too.
  EXPECT_TRUE(streams[0].stopped);
  EXPECT_EQ(streams[1].config.displayID, kRetina);
  EXPECT_EQ(encoders.liveCount(), 1);
}

TEST_F(ScreenStreamerTest, AStartOvertakenByAnotherStartLeavesOnlyTheLaterCapture) {
  // While the first start asks for the content, a second one runs to the end.
  capture.duringShareable([this] {
    // The hook removes itself first; otherwise the start inside it would ask for the content, run
    // the hook again and never end.
    capture.duringShareable(nullptr);
    streamer->start(kRetina, {1280, 60, 12});
  });
  start(kMain);  // returns without error: the later start decides
  EXPECT_EQ(capture.runningCount(), 1);
  const auto streams = capture.streams();
  ASSERT_EQ(streams.size(), 2u);
  // The inner start finishes first, so its capture is number 0 although it was called second. The
  // outer one goes on to create number 1, finds itself overtaken and stops it.
  EXPECT_EQ(streams[0].config.displayID, kRetina);
  EXPECT_FALSE(streams[0].stopped);
  EXPECT_TRUE(streams[1].stopped);
  EXPECT_EQ(encoders.liveCount(), 1);
  EXPECT_EQ(streamer->displayID(), kRetina);
  EXPECT_EQ(streamer->settings().maxLongEdge, 1280);
  // The size belongs to the later start: 1964 * 1280 / 3024 = 831.3, rounded down to the even 830.
  EXPECT_EQ(streamer->outputSize(), (Size{1280, 830}));
  push();
  EXPECT_EQ(kinds(), "CK");
}

// A start waits at more than one point, and a stop may come at each. The first half stops while
// the capture is starting, the second while the content is being asked for. In both, the start
// returns without an error and must leave neither a capture nor an encoder.
TEST_F(ScreenStreamerTest, AStopDuringAStartLeavesNoCapture) {
  capture.duringStart([this] {
    capture.duringStart(nullptr);
    streamer->stop();
  });
  start();
  EXPECT_EQ(capture.runningCount(), 0);
  EXPECT_EQ(encoders.liveCount(), 0);
  EXPECT_FALSE(capture.pushFrame(makeTestFrame()));

  capture.duringShareable([this] {
    capture.duringShareable(nullptr);
    streamer->stop();
  });
  start();
  EXPECT_EQ(capture.runningCount(), 0);
  EXPECT_EQ(encoders.liveCount(), 0);
}

TEST_F(ScreenStreamerTest, AStartDuringAStopKeepsItsEncoder) {
  start(kMain);
  // While the stop waits for the old capture to end, a start runs to the end;
  // the stop's clean-up must not take the newer stream's encoder.
  capture.duringStop([this] {
    // Cleared first, because the start below may end a capture too and would then run this hook
    // again.
    capture.duringStop(nullptr);
    streamer->start(kRetina, {});
  });
  run([this] { streamer->stop(); });
  EXPECT_EQ(capture.runningCount(), 1);
  EXPECT_EQ(encoders.liveCount(), 1);
  // A picture that comes through shows that the surviving encoder is still connected to the
  // running capture, not just counted as live.
  push();
  EXPECT_EQ(kinds(), "CK");
}

TEST_F(ScreenStreamerTest, ADroppedStreamerIgnoresLateWork) {
  start();
  push();
  run([this] { streamer->stop(); });
  std::weak_ptr<ScreenStreamer> weak = streamer;
  // Both calls post work to the capture queue that has not run when the last owner lets go. The
  // pointer expiring at once shows that this work does not keep the streamer alive, so it must
  // check for it when it runs.
  streamer->requestKeyframe();
  streamer->resumeSending();
  streamer.reset();
  EXPECT_TRUE(weak.expired());
  clock->advance(1s);  // the posted work finds nothing
  // The destructor of the fixture stops the streamer, so it needs one that exists; this one has no
  // callbacks and is never started.
  streamer = ScreenStreamer::create(capture, encoders, displays, queue);
}

}  // namespace
}  // namespace zyno
