// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder alone, CPU only: libx264 with each candidate setting on
// desktop and full-motion content made in memory (bench/SyntheticScreen.h),
// at 1080p and 12 Mbit/s, as the host runs it. Reports process CPU and wall
// time per frame, kbytes per frame and the luma PSNR of the decoded stream
// against the encoder's input (decoded after the timed loop), so each
// setting shows its cost next to what it buys at the same bitrate.
//
//   threads:N  slice threads (0: the host's choice for the cores it may use)
//   params     the x264 parameters tried against the host's default
//   openh264   OpenH264 in its real-time screen-content mode, one thread
//
// Figures by hand, for the two-core case:
//   taskset -c 0,1 build/release/bench/EncoderTuningBench
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/SyntheticScreen.h"
#include "platform/ColorConversion.h"
#include "platform/FramePool.h"
#include "platform/linux/codec/FfmpegVideoEncoder.h"
#include "platform/linux/codec/OpenH264VideoEncoder.h"

namespace zyno {
namespace {

using bench::Content;
using bench::SyntheticScreen;

constexpr int kFrames = 32;  // distinct input pictures, encoded round and round

// The host's default parameters with one change each.
const char* const kDefault = "8x8dct=1:sliced-threads=1:repeat-headers=1:aud=0";
struct Variant {
  const char* name;
  const char* params;  // nothing: OpenH264
};
const Variant kVariants[] = {
    {"default", kDefault},
    {"no-8x8dct", "8x8dct=0:sliced-threads=1:repeat-headers=1:aud=0"},
    {"cabac", "8x8dct=1:cabac=1:sliced-threads=1:repeat-headers=1:aud=0"},
    {"i4x4-i8x8", "8x8dct=1:partitions=i4x4,i8x8:sliced-threads=1:repeat-headers=1:aud=0"},
    {"subme1", "8x8dct=1:subme=1:sliced-threads=1:repeat-headers=1:aud=0"},
};

std::vector<FrameRef> makeFrames(Content content, int width, int height) {
  SyntheticScreen screen(width, height);
  std::vector<uint8_t> bgra(static_cast<size_t>(screen.stride()) * height);
  static std::vector<std::unique_ptr<FramePool>> pools;  // the frames outlive each run
  pools.push_back(std::make_unique<FramePool>(width, height, kFrames));
  std::vector<FrameRef> frames;
  for (int i = 0; i < kFrames; ++i) {
    screen.draw(content, i, bgra.data());
    auto buffer = *pools.back()->acquire();
    ColorConversion::bgraToI420Bt709(bgra.data(), screen.stride(), *buffer);
    frames.push_back(std::move(buffer));
  }
  return frames;
}

// Annex B again, for FFmpeg's decoder: parameter sets, then the NAL units.
void appendAnnexB(const EncodedSample& sample, std::vector<uint8_t>& out) {
  static const uint8_t start[4] = {0, 0, 0, 1};
  if (sample.format) {
    for (const Bytes& set : sample.format->parameterSets) {
      out.insert(out.end(), start, start + 4);
      out.insert(out.end(), set.begin(), set.end());
    }
  }
  size_t i = 0;
  while (i + 4 <= sample.data.size()) {
    const size_t n = (size_t{sample.data[i]} << 24) | (size_t{sample.data[i + 1]} << 16) |
                     (size_t{sample.data[i + 2]} << 8) | size_t{sample.data[i + 3]};
    i += 4;
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), sample.data.begin() + static_cast<long>(i),
               sample.data.begin() + static_cast<long>(i + n));
    i += n;
  }
}

// Luma PSNR of each decoded picture against the frame it was made from.
double meanLumaPsnr(const std::vector<std::vector<uint8_t>>& packets,
                    const std::vector<int>& sources, const std::vector<FrameRef>& frames) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return NAN;
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  double sum = 0;
  int count = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    packet->data = const_cast<uint8_t*>(packets[k].data());
    packet->size = static_cast<int>(packets[k].size());
    if (avcodec_send_packet(ctx, packet) < 0) continue;
    while (avcodec_receive_frame(ctx, picture) == 0) {
      const PixelBuffer& source = *frames[static_cast<size_t>(sources[k])];
      double error = 0;
      for (int y = 0; y < source.height; ++y) {
        const uint8_t* a = source.planes[0] + y * source.strides[0];
        const uint8_t* b = picture->data[0] + y * picture->linesize[0];
        for (int x = 0; x < source.width; ++x) {
          const int d = a[x] - b[x];
          error += d * d;
        }
      }
      const double mse = error / (static_cast<double>(source.width) * source.height);
      sum += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
      ++count;
    }
  }
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return count ? sum / count : NAN;
}

void encoderTuning(benchmark::State& state, Content content, int threads, Variant variant) {
  const int width = 1920, height = 1080;
  const std::vector<FrameRef> frames = makeFrames(content, width, height);
  std::unique_ptr<VideoEncoderFactory> factory;
  if (variant.params) {
    FfmpegVideoEncoder::Tuning tuning;
    tuning.threads = threads;
    tuning.x264Params = variant.params;
    factory = FfmpegVideoEncoder::createFactory(tuning);
  } else {
    factory = OpenH264VideoEncoder::createFactory(std::max(threads, 1));
  }
  EncoderConfig config{VideoCodec::h264, width, height};
  config.averageBitrate = 12'000'000;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> sources;
  int current = 0;
  bool recording = false;
  size_t bytes = 0;
  auto encoder = factory->create(config, [&](int status, std::optional<EncodedSample> sample) {
    if (status != 0 || !sample || !recording) return;
    bytes += sample->data.size();
    packets.emplace_back();
    appendAnnexB(*sample, packets.back());
    sources.push_back(current);
  });
  TimePoint t = Clock::now();
  int n = 0;
  auto encodeNext = [&](bool key) {
    current = n % kFrames;
    encoder->encode(frames[static_cast<size_t>(current)], t + seconds(n / 60.0), key);
    ++n;
  };
  for (int i = 0; i < 60; ++i) encodeNext(i == 0);  // rate control settles
  recording = true;
  encodeNext(true);  // the measured stream decodes from its own key frame
  for (auto _ : state) encodeNext(false);
  recording = false;
  encoder->completeAndInvalidate();
  const double frameCount = static_cast<double>(state.iterations());
  state.counters["kbytes/frame"] =
      benchmark::Counter(static_cast<double>(bytes) / 1024 / frameCount);
  state.counters["psnrY"] = meanLumaPsnr(packets, sources, frames);
  state.counters["threads"] = threads > 0 ? threads : -1;
}

void registerAll() {
  // A smoke run (scripts/test) only checks that every case works.
  // A fixed number of frames: the rate control keeps improving a still
  // picture over time, so bytes and PSNR compare only over equal runs.
  const int iterations = std::getenv("ZYNO_BENCH_SMOKE") ? 2 : 300;
  const struct {
    const char* name;
    Content content;
  } contents[] = {{"desktop", Content::desktop}, {"motion", Content::fullMotion}};
  for (const auto& c : contents) {
    for (int threads : {0, 1, 2, 3, 4, 6, 8, 12}) {
      const std::string name =
          std::string("threads/") + c.name + "/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), encoderTuning, c.content, threads, kVariants[0])
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Iterations(iterations);
    }
    const std::string openh264 = std::string("openh264/") + c.name + "/threads:1";
    benchmark::RegisterBenchmark(openh264.c_str(), encoderTuning, c.content, 1,
                                 Variant{"openh264", nullptr})
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Iterations(iterations);
    for (const Variant& v : kVariants) {
      const std::string name = std::string("params/") + c.name + "/" + v.name;
      benchmark::RegisterBenchmark(name.c_str(), encoderTuning, c.content, 0, v)
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Iterations(iterations);
    }
  }
}

}  // namespace
}  // namespace zyno

int main(int argc, char** argv) {
  zyno::registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
