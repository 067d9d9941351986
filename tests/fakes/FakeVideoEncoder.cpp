// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeVideoEncoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/Error.h"

namespace zyno::test {

// Hands out encoders that fabricate samples and log each request in state shared with their
// factory. One mutex guards that state, and both sides hold it by shared pointer, so the records
// survive whichever goes first. encode() builds a result under the lock, then delivers it at once
// or parks it until emitPending() or completeAndInvalidate() takes it. Output callbacks run after
// the lock is released, so they may call back into the encoder or the factory.
struct FakeVideoEncoderFactory::Core {
  struct Encoder {
    FakeEncoderInfo info;
    EncoderOutput output;
    // Status and sample pairs not yet delivered, oldest first; a failed encode has no sample.
    // info.pending mirrors the size and must change with it under the same lock.
    std::vector<std::pair<int, std::optional<EncodedSample>>> waiting;
  };

  mutable std::mutex mutex;
  std::optional<int> hevcFailure;
  std::optional<int> h264Failure;
  bool synchronous = true;
  int encodeStatus = 0;
  size_t sampleBytes = 1000;
  bool keyFramesWithoutFormat = false;
  std::vector<EncoderConfig> attempts;
  std::vector<std::shared_ptr<Encoder>> encoders;

  // Caller holds the mutex.
  EncodedSample makeSample(const Encoder& encoder, bool key) const {
    EncodedSample sample;
    // One NAL unit of sampleBytes bytes behind its 4-byte length.
    sample.data.assign(4 + sampleBytes, key ? 0x65 : 0x41);
    // Writes the length big-endian: the default 1000 is 0x3E8, so the prefix is 00 00 03 E8.
    for (size_t i = 0; i < 4; ++i) {
      sample.data[i] = static_cast<uint8_t>(sampleBytes >> (8 * (3 - i)));
    }
    sample.isSync = key;
    if (key && !keyFramesWithoutFormat) {
      const bool hevc = encoder.info.config.codec == VideoCodec::hevc;
      sample.format =
          FormatDescription{hevc ? "hvc1" : "avc1",
                            FakeVideoEncoderFactory::parameterSetsFor(encoder.info.config.codec)};
    }
    return sample;
  }

  // Call without the mutex held: output is the user's code and may re-enter the fake, which would
  // lock the mutex twice. The shared pointer keeps the record alive through the loop.
  static void deliver(std::shared_ptr<Encoder> encoder,
                      std::vector<std::pair<int, std::optional<EncodedSample>>> samples) {
    for (auto& [status, sample] : samples) encoder->output(status, std::move(sample));
  }
};

namespace {

using Core = FakeVideoEncoderFactory::Core;

class FakeVideoEncoder : public VideoEncoder {
 public:
  FakeVideoEncoder(std::shared_ptr<Core> core, std::shared_ptr<Core::Encoder> encoder)
      : core_(std::move(core)), encoder_(std::move(encoder)) {}

  ~FakeVideoEncoder() override {
    std::lock_guard lock(core_->mutex);
    // Sets neither invalidated nor pending: results still waiting stay in the shared record, and
    // emitPending() can deliver them after the encoder is gone.
    encoder_->info.destroyed = true;
  }

  void encode(const FrameRef& frame, TimePoint presentationTime, bool forceKeyframe) override {
    std::vector<std::pair<int, std::optional<EncodedSample>>> now;
    {
      std::lock_guard lock(core_->mutex);
      if (encoder_->info.invalidated) return;
      // Read before the push below, which makes the list non-empty. A failed encode is recorded
      // too, so if the first one fails, the second is not a key frame unless forced.
      const bool first = encoder_->info.encodes.empty();
      encoder_->info.encodes.push_back({frame, presentationTime, forceKeyframe});
      std::pair<int, std::optional<EncodedSample>> result{core_->encodeStatus, std::nullopt};
      if (core_->encodeStatus == 0)
        result.second = core_->makeSample(*encoder_, forceKeyframe || first);
      if (core_->synchronous) {
        now.push_back(std::move(result));
      } else {
        encoder_->waiting.push_back(std::move(result));
        encoder_->info.pending = encoder_->waiting.size();
      }
    }
    // Empty when the result was parked, so nothing is delivered then.
    Core::deliver(encoder_, std::move(now));
  }

  void setAverageBitrate(int64_t bitsPerSecond) override {
    std::lock_guard lock(core_->mutex);
    encoder_->info.bitrates.push_back(bitsPerSecond);
  }

  void completeAndInvalidate() override {
    std::vector<std::pair<int, std::optional<EncodedSample>>> rest;
    {
      std::lock_guard lock(core_->mutex);
      // A second call does nothing. Setting the flag and taking the waiting results under one lock
      // means that, while samples are held, a concurrent encode either joins this last batch or is
      // ignored.
      if (encoder_->info.invalidated) return;
      encoder_->info.invalidated = true;
      rest.swap(encoder_->waiting);
      encoder_->info.pending = 0;
    }
    Core::deliver(encoder_, std::move(rest));
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<Core::Encoder> encoder_;
};

}  // namespace

FakeVideoEncoderFactory::FakeVideoEncoderFactory() : core_(std::make_shared<Core>()) {}
FakeVideoEncoderFactory::~FakeVideoEncoderFactory() = default;

void FakeVideoEncoderFactory::failHEVC(std::optional<int> status) {
  std::lock_guard lock(core_->mutex);
  core_->hevcFailure = status;
}

void FakeVideoEncoderFactory::failH264(std::optional<int> status) {
  std::lock_guard lock(core_->mutex);
  core_->h264Failure = status;
}

void FakeVideoEncoderFactory::setEmitSynchronously(bool synchronous) {
  std::lock_guard lock(core_->mutex);
  core_->synchronous = synchronous;
}

void FakeVideoEncoderFactory::setEncodeStatus(int status) {
  std::lock_guard lock(core_->mutex);
  core_->encodeStatus = status;
}

void FakeVideoEncoderFactory::setSampleBytes(size_t bytes) {
  std::lock_guard lock(core_->mutex);
  core_->sampleBytes = bytes;
}

void FakeVideoEncoderFactory::setKeyFramesWithoutFormat(bool without) {
  std::lock_guard lock(core_->mutex);
  core_->keyFramesWithoutFormat = without;
}

std::vector<EncoderConfig> FakeVideoEncoderFactory::attempts() const {
  std::lock_guard lock(core_->mutex);
  return core_->attempts;
}

size_t FakeVideoEncoderFactory::encoderCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->encoders.size();
}

FakeEncoderInfo FakeVideoEncoderFactory::encoder(size_t index) const {
  std::lock_guard lock(core_->mutex);
  // Returns a copy, which later encodes do not change; an index no encoder has throws
  // std::out_of_range.
  return core_->encoders.at(index)->info;
}

FakeEncoderInfo FakeVideoEncoderFactory::lastEncoder() const {
  std::lock_guard lock(core_->mutex);
  if (core_->encoders.empty()) throw std::out_of_range("no encoder was made");
  return core_->encoders.back()->info;
}

int FakeVideoEncoderFactory::liveCount() const {
  std::lock_guard lock(core_->mutex);
  return static_cast<int>(
      std::count_if(core_->encoders.begin(), core_->encoders.end(),
                    [](auto& e) { return !e->info.invalidated && !e->info.destroyed; }));
}

size_t FakeVideoEncoderFactory::emitPending() {
  std::vector<std::pair<std::shared_ptr<Core::Encoder>,
                        std::vector<std::pair<int, std::optional<EncodedSample>>>>>
      batches;
  size_t count = 0;
  {
    std::lock_guard lock(core_->mutex);
    for (auto& e : core_->encoders) {
      if (e->waiting.empty()) continue;
      count += e->waiting.size();
      // Taken out under the lock, so each result is delivered once even when a callback or another
      // thread calls emitPending() again.
      batches.emplace_back(e, std::move(e->waiting));
      e->waiting.clear();
      e->info.pending = 0;
    }
  }
  // Goes encoder by encoder in creation order, not in overall encode order: encodes A1, B1, A2
  // come out as A1, A2, B1.
  for (auto& [encoder, samples] : batches) Core::deliver(encoder, std::move(samples));
  return count;
}

std::vector<Bytes> FakeVideoEncoderFactory::parameterSetsFor(VideoCodec codec) {
  const Bytes vps{0x40, 0x01, 0x0c, 0x01};
  const Bytes sps{0x67, 0x64, 0x00, 0x28, 0xac, 0xd9, 0x40, 0x78, 0x02, 0x27};
  const Bytes pps{0x68, 0xeb, 0xe3, 0xcb};
  if (codec == VideoCodec::hevc) return {vps, {0x42, 0x01, 0x01, 0x01}, {0x44, 0x01, 0xc1}};
  return {sps, pps};
}

std::unique_ptr<VideoEncoder> FakeVideoEncoderFactory::create(const EncoderConfig& config,
                                                              EncoderOutput output) {
  std::lock_guard lock(core_->mutex);
  // Recorded before the failure check, while encoders holds successes only, so the two indexes can
  // differ: after one refused HEVC attempt, an H.264 fallback is attempt 1 but encoder 0.
  core_->attempts.push_back(config);
  const auto& failure = config.codec == VideoCodec::hevc ? core_->hevcFailure : core_->h264Failure;
  if (failure) {
    throw Error("FakeVideoEncoder", *failure, "encoder refused (" + std::to_string(*failure) + ")");
  }
  auto encoder = std::make_shared<Core::Encoder>();
  encoder->info.config = config;
  encoder->output = std::move(output);
  core_->encoders.push_back(encoder);
  return std::make_unique<FakeVideoEncoder>(core_, std::move(encoder));
}

}  // namespace zyno::test
