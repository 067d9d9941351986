// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A video encoder factory and encoders that record what they were asked:
// every creation attempt, every encode with its forceKeyframe flag, every
// bitrate change. Samples are emitted synchronously from encode() (the
// default) or held until the test calls emitPending(). HEVC and H.264
// creation can each be made to fail with a status. Any thread.
//
// A sample is a key frame when it was forced or is the encoder's first; key
// frames carry a format description (H.264: SPS, PPS; HEVC: VPS, SPS, PPS,
// fixed bytes). Its data is one length-prefixed NAL unit of `sampleBytes`.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/VideoEncoder.h"

namespace zyno::test {

struct FakeEncodeCall {
  FrameRef frame;
  TimePoint presentationTime;
  bool forceKeyframe = false;
};

// One encoder as seen now.
struct FakeEncoderInfo {
  EncoderConfig config;
  std::vector<FakeEncodeCall> encodes;
  std::vector<int64_t> bitrates;  // every setAverageBitrate, in order
  size_t pending = 0;             // encoded, not yet emitted
  bool invalidated = false;
  bool destroyed = false;
};

class FakeVideoEncoderFactory : public VideoEncoderFactory {
 public:
  FakeVideoEncoderFactory();
  ~FakeVideoEncoderFactory() override;

  // Creation of that codec throws zyno::Error with `status` as its code.
  void failHEVC(std::optional<int> status);
  void failH264(std::optional<int> status);
  // When false, samples wait for emitPending().
  void setEmitSynchronously(bool synchronous);
  // Following encodes report this status and no sample (0: succeed again).
  void setEncodeStatus(int status);
  void setSampleBytes(size_t bytes);
  // Key frames then come without a format description.
  void setKeyFramesWithoutFormat(bool without);

  // Every create() call, also those that failed, in order.
  std::vector<EncoderConfig> attempts() const;
  // Encoders made, in order.
  size_t encoderCount() const;
  FakeEncoderInfo encoder(size_t index) const;
  FakeEncoderInfo lastEncoder() const;
  // Encoders made and neither invalidated nor destroyed.
  int liveCount() const;

  // Emits every waiting sample of every encoder, on the calling thread;
  // returns how many.
  size_t emitPending();

  static std::vector<Bytes> parameterSetsFor(VideoCodec codec);

  std::unique_ptr<VideoEncoder> create(const EncoderConfig& config, EncoderOutput output) override;

  struct Core;  // shared with the encoders, which may outlive the factory

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zyno::test
