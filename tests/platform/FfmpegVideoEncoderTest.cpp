// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/codec/FfmpegVideoEncoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/Error.h"
#include "platform/VideoDecoder.h"
#include "platform/linux/codec/OpenH264VideoEncoder.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/XDrawing.h"

namespace zyno {
namespace {

// Feeds generated pictures to H.264 encoders and checks what reaches their callback: a status and,
// on success, a sample with its sync flag and, for key frames, its format. Parameter sets travel
// in that format and not in the frame data, so the round trips first configure a decoder with them
// and then decode the samples in encoding order, comparing the pictures by PSNR. The FFmpeg tests
// share a fixture that collects the outputs; the OpenH264 test keeps its own list. Further tests
// cover refused configurations, broken decoder input and the default thread count.
struct Output {
  int status;
  std::optional<EncodedSample> sample;
};

class FfmpegVideoEncoderTest : public ::testing::Test {
 protected:
  std::unique_ptr<VideoEncoder> make(EncoderConfig config) {
    // The callback writes into the fixture, so an encoder made here must be gone before the
    // fixture is; the tests hold it in a local.
    return factory->create(config, [this](int status, std::optional<EncodedSample> sample) {
      outputs.push_back({status, std::move(sample)});
    });
  }
  std::unique_ptr<VideoEncoderFactory> factory = FfmpegVideoEncoder::createFactory();
  std::vector<Output> outputs;
};

// Walks length-prefixed NAL units; fails the test on a bad length.
std::vector<ByteView> units(const Bytes& data) {
  std::vector<ByteView> result;
  size_t i = 0;
  while (i + 4 <= data.size()) {
    // The length is four bytes, big-endian. For 00 00 00 02 AA BB, i goes from 0 to 4 past the
    // length and to 6 past the unit, which equals the size.
    size_t n = readBE<uint32_t>(data, i);
    i += 4;
    EXPECT_LE(n, data.size() - i);
    // EXPECT_LE only records the failure, so the loop has to stop itself before subspan is asked
    // for a range past the end.
    if (n > data.size() - i) break;
    result.push_back(ByteView(data).subspan(i, n));
    i += n;
  }
  EXPECT_EQ(i, data.size());
  return result;
}

TEST_F(FfmpegVideoEncoderTest, KeyFrameCarriesParameterSetsOnlyInItsFormatAndDecodesClose) {
  EncoderConfig config{VideoCodec::h264, 640, 360};
  auto encoder = make(config);
  RgbaImage picture = test::XDrawing::picture(640, 360);
  TimePoint t0 = Clock::now();
  encoder->encode(test::frameOf(picture), t0, false);
  encoder->encode(test::frameOf(test::XDrawing::picture(640, 360, 1)), t0 + seconds(0.016), false);
  // One frame of delay at most: each frame's sample is out by the time encode returns.
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(outputs[0].status, 0);
  const EncodedSample& key = *outputs[0].sample;
  EXPECT_TRUE(key.isSync);
  ASSERT_TRUE(key.format);
  EXPECT_EQ(key.format->codec, "avc1");
  ASSERT_EQ(key.format->parameterSets.size(), 2u);
  EXPECT_EQ(key.format->parameterSets[0][0] & 0x1F, 7);  // SPS
  EXPECT_EQ(key.format->parameterSets[0][1], 100);       // High profile
  EXPECT_EQ(key.format->parameterSets[1][0] & 0x1F, 8);  // PPS
  for (ByteView nal : units(key.data)) {
    // The low five bits of the first byte are the NAL unit type: 7 is an SPS, 8 a PPS and 9 an
    // access unit delimiter.
    int type = nal[0] & 0x1F;
    EXPECT_NE(type, 7);
    EXPECT_NE(type, 8);
    EXPECT_NE(type, 9);
  }
  const EncodedSample& delta = *outputs[1].sample;
  EXPECT_FALSE(delta.isSync);
  EXPECT_FALSE(delta.format);

  auto decoder = VideoDecoders::create();
  decoder->configure(VideoCodec::h264, key.format->parameterSets);
  auto decoded = decoder->decode(key.data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 640);
  EXPECT_EQ(decoded->height, 360);
  EXPECT_GT(test::psnr(*decoded, picture), 35);
  auto second = decoder->decode(delta.data);
  ASSERT_TRUE(second);
  EXPECT_GT(test::psnr(*second, test::XDrawing::picture(640, 360, 1)), 35);
}

TEST_F(FfmpegVideoEncoderTest, KeyFramesOnRequestAndAfterTheMaximumInterval) {
  EncoderConfig config{VideoCodec::h264, 320, 240};
  config.maxKeyframeInterval = seconds(30);
  auto encoder = make(config);
  FrameRef a = test::frameOf(test::XDrawing::picture(320, 240, 0));
  FrameRef b = test::frameOf(test::XDrawing::picture(320, 240, 1));
  TimePoint t = Clock::now();
  encoder->encode(a, t, false);
  encoder->encode(b, t + seconds(1), false);
  encoder->encode(a, t + seconds(2), true);
  encoder->encode(b, t + seconds(20), false);
  encoder->encode(a, t + seconds(32.5), false);  // 30.5 s after the last key frame
  ASSERT_EQ(outputs.size(), 5u);
  std::vector<bool> sync;
  for (auto& o : outputs) {
    ASSERT_EQ(o.status, 0);
    sync.push_back(o.sample->isSync);
    EXPECT_EQ(o.sample->isSync, o.sample->format.has_value());
  }
  EXPECT_EQ(sync, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(FfmpegVideoEncoderTest, BitrateChangesWhileRunning) {
  EncoderConfig config{VideoCodec::h264, 640, 360};
  config.averageBitrate = 8'000'000;
  auto encoder = make(config);
  TimePoint t = Clock::now();
  // index is taken by reference and runs on over the calls, so timestamps keep rising by 1/30 s.
  // Frames 0 to 29 and 90 to 119 are run-in whose size is thrown away; 30 to 89 and 120 to 179 are
  // measured.
  auto bytesOver = [&](int frames, int& index) {
    size_t total = 0;
    for (int i = 0; i < frames; ++i, ++index) {
      outputs.clear();
      // Moving, detailed content so the rate control has work to do.
      RgbaImage p = test::XDrawing::picture(640, 360, index % 10);
      // Steps over whole RGBA pixels and flips low bits of the red byte only. At k = 4 and index =
      // 3 the mask is (28 + 39) & 0x3F = 3.
      for (size_t k = 0; k < p.pixels.size(); k += 4)
        p.pixels[k] ^= static_cast<uint8_t>((k * 7 + index * 13) & 0x3F);
      encoder->encode(test::frameOf(p), t + seconds(index / 30.0), false);
      for (auto& o : outputs) total += o.sample ? o.sample->data.size() : 0;
    }
    return total;
  };
  int index = 0;
  bytesOver(30, index);
  size_t high = bytesOver(60, index);
  encoder->setAverageBitrate(500'000);
  bytesOver(30, index);
  size_t low = bytesOver(60, index);
  // 60 frames at 30 a second last 2 s, so the targets are 2,000,000 and 125,000 bytes, a ratio of
  // 16. Asking for just over 3 leaves room for rate control that misses its target.
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

TEST_F(FfmpegVideoEncoderTest, HevcWithoutHardwareAndBadSizesFailCreation) {
  EncoderConfig hevc{VideoCodec::hevc, 640, 360};
  hevc.requireHardware = true;
  try {
    make(hevc);
    ADD_FAILURE() << "HEVC created on a machine without a hardware encoder";
  } catch (const Error& e) {
    EXPECT_NE(e.code, 0);
  }
  EXPECT_THROW(make({VideoCodec::h264, 641, 360}), Error);
  EXPECT_THROW(make({VideoCodec::h264, 0, 0}), Error);
}

TEST_F(FfmpegVideoEncoderTest, WrongFrameSizeIsAStatusAndTheEncoderCarriesOn) {
  auto encoder = make({VideoCodec::h264, 320, 240});
  encoder->encode(test::frameOf(test::XDrawing::picture(160, 120)), Clock::now(), false);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_NE(outputs[0].status, 0);
  EXPECT_FALSE(outputs[0].sample);
  encoder->encode(test::frameOf(test::XDrawing::picture(320, 240)), Clock::now(), false);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[1].status, 0);
  encoder->completeAndInvalidate();
  encoder->completeAndInvalidate();
  // Counted only after completion, since completing may still bring out samples; from here on
  // encode must not reach the callback at all.
  size_t before = outputs.size();
  encoder->encode(test::frameOf(test::XDrawing::picture(320, 240)), Clock::now(), false);
  EXPECT_EQ(outputs.size(), before);
}

// The first render node this process may open, if any.
std::optional<std::string> renderNode() {
  for (int i = 128; i < 136; ++i) {
    std::string node = "/dev/dri/renderD" + std::to_string(i);
    if (::access(node.c_str(), R_OK | W_OK) == 0) return node;
  }
  return std::nullopt;
}

// Where a GPU answers, the factory's hardware path (VAAPI or NVENC) carries
// a picture there and back as the software one does.
TEST_F(FfmpegVideoEncoderTest, HardwareH264RoundTripsWhereARenderNodeOpens) {
  if (!renderNode()) GTEST_SKIP() << "no /dev/dri render node on this machine: no VAAPI to test";
  EncoderConfig config{VideoCodec::h264, 640, 360};
  config.requireHardware = true;
  std::unique_ptr<VideoEncoder> encoder;
  // A render node may belong to a GPU or driver that cannot encode H.264, so a refused creation
  // skips the test.
  try {
    encoder = make(config);
  } catch (const Error& e) {
    GTEST_SKIP() << "the render node has no H.264 encoder: " << e.description;
  }
  RgbaImage picture = test::XDrawing::picture(640, 360);
  encoder->encode(test::frameOf(picture), Clock::now(), true);
  // Completing first lets a frame the encoder may still hold come out before the outputs are read.
  encoder->completeAndInvalidate();
  ASSERT_FALSE(outputs.empty());
  ASSERT_EQ(outputs[0].status, 0);
  const EncodedSample& key = *outputs[0].sample;
  ASSERT_TRUE(key.isSync && key.format);
  auto decoder = VideoDecoders::create();
  decoder->configure(VideoCodec::h264, key.format->parameterSets);
  auto decoded = decoder->decode(key.data);
  ASSERT_TRUE(decoded);
  EXPECT_GT(test::psnr(*decoded, picture), 30);
}

TEST(OpenH264VideoEncoderTest, KeyFramesCarryParameterSetsAndDecodeClose) {
  auto factory = OpenH264VideoEncoder::createFactory();
  std::vector<Output> outputs;
  EncoderConfig config{VideoCodec::h264, 640, 360};
  config.averageBitrate = 4'000'000;
  auto encoder = factory->create(config, [&](int status, std::optional<EncodedSample> sample) {
    outputs.push_back({status, std::move(sample)});
  });
  // Screen content: the second picture is the first with a window's worth changed.
  const RgbaImage a = test::XDrawing::picture(640, 360, 0);
  RgbaImage b = a;
  const RgbaImage other = test::XDrawing::picture(640, 360, 1);
  // Copies a window of 200 by 100, 20,000 of 230,400 pixels, and leaves the rest equal. Its first
  // byte is at (100 * 640 + 200) * 4 = 256,800.
  for (int y = 100; y < 200; ++y) {
    for (int x = 200; x < 400; ++x) {
      for (int c = 0; c < 4; ++c) {
        const size_t i = (static_cast<size_t>(y) * 640 + x) * 4 + c;
        b.pixels[i] = other.pixels[i];
      }
    }
  }
  const TimePoint t = Clock::now();
  encoder->encode(test::frameOf(a), t, false);
  encoder->encode(test::frameOf(b), t + seconds(0.016), false);
  encoder->encode(test::frameOf(a), t + seconds(0.033), true);
  ASSERT_EQ(outputs.size(), 3u);
  std::vector<bool> sync;
  for (const Output& o : outputs) {
    ASSERT_EQ(o.status, 0);
    sync.push_back(o.sample->isSync);
    EXPECT_EQ(o.sample->isSync, o.sample->format.has_value());
    for (ByteView nal : units(o.sample->data)) {
      const int type = nal[0] & 0x1F;
      EXPECT_TRUE(type != 7 && type != 8) << "a parameter set in the frame data";
    }
  }
  EXPECT_EQ(sync, (std::vector<bool>{true, false, true}));
  ASSERT_EQ(outputs[0].sample->format->parameterSets.size(), 2u);
  auto decoder = VideoDecoders::create();
  // Configured once, with the first key frame's sets, so the second key frame must decode with
  // them too.
  decoder->configure(VideoCodec::h264, outputs[0].sample->format->parameterSets);
  const RgbaImage* expected[] = {&a, &b, &a};
  for (size_t i = 0; i < outputs.size(); ++i) {
    auto decoded = decoder->decode(outputs[i].sample->data);
    ASSERT_TRUE(decoded) << "frame " << i;
    EXPECT_GT(test::psnr(*decoded, *expected[i]), 30) << "frame " << i;
  }
  EXPECT_THROW(factory->create({VideoCodec::hevc, 640, 360}, nullptr), Error);
  EXPECT_THROW(factory->create({VideoCodec::h264, 641, 360}, nullptr), Error);
}

TEST(VideoDecoderTest, RejectsGarbageWithoutCrashing) {
  auto decoder = VideoDecoders::create();
  EXPECT_FALSE(decoder->decode(Bytes{0, 0, 0, 1, 0x65}));  // not configured
  // Both sets are cut short: 0x67 is an SPS header with two bytes after it, 0x68 a PPS header with
  // nothing. configure has to take them without throwing for the test to reach the decode calls
  // below.
  decoder->configure(VideoCodec::h264, {Bytes{0x67, 0x64, 0x00}, Bytes{0x68}});
  EXPECT_FALSE(decoder->decode(Bytes{0, 0, 0, 9, 1, 2}));  // length past the end
  // Here the length is right and the slice behind it is what is cut off, so a check of the framing
  // alone cannot reject it.
  EXPECT_FALSE(decoder->decode(Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84}));
}

struct ThreadCase {
  int cores, width, height, threads;
};

class DefaultThreadsTest : public ::testing::TestWithParam<ThreadCase> {};

// One and a half a core, at most four for 1080p and four more for each
// further 1080p's worth of pixels.
TEST_P(DefaultThreadsTest, FollowCoresUpToTheCapOfThePicture) {
  const ThreadCase c = GetParam();
  EXPECT_EQ(FfmpegVideoEncoder::defaultThreads(c.cores, c.width, c.height), c.threads);
}

// With 2 cores, 1.5 * 2 = 3 threads stay below the cap; with 15 cores, 22 are cut down to it.
// 2732x1536 has 2.02 times the pixels of 1080p and gets a cap of 8, so the small excess over two
// adds nothing; 1280x720 has less than one 1080p's worth and still gets 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultThreadsTest,
    ::testing::Values(ThreadCase{1, 1920, 1080, 1}, ThreadCase{2, 1920, 1080, 3},
                      ThreadCase{15, 1920, 1080, 4}, ThreadCase{15, 1280, 720, 4},
                      ThreadCase{2, 2732, 1536, 3}, ThreadCase{15, 2732, 1536, 8},
                      ThreadCase{4, 2732, 1536, 6}, ThreadCase{15, 3840, 2160, 16}));

}  // namespace
}  // namespace zyno
