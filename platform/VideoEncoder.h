// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real-time H.264 or HEVC encoder: no frame reordering, one frame of delay
// at most. Output samples hold NAL units with 4-byte big-endian length
// prefixes; parameter sets come only in the format description of key frames.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cstdint>

#include "base/Bytes.h"
#include "base/SerialQueue.h"
#include "platform/PixelBuffer.h"

namespace zyno {

enum class VideoCodec { h264, hevc };

struct EncoderConfig {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;
  int height = 0;
  bool requireHardware = false;         // always true for HEVC
  int64_t averageBitrate = 12'000'000;  // bits per second
  int expectedFrameRate = 60;
  Duration maxKeyframeInterval = seconds(30);
  bool operator==(const EncoderConfig&) const = default;
};

struct FormatDescription {
  std::string codec;                 // "avc1" or "hvc1"
  std::vector<Bytes> parameterSets;  // raw NAL units in order (VPS, SPS, PPS)
  bool operator==(const FormatDescription&) const = default;
};

struct EncodedSample {
  Bytes data;  // length-prefixed NAL units, without parameter sets
  bool isSync = false;
  std::optional<FormatDescription> format;  // present on key frames
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Called on the capture queue. Encodes `frame`; the output handler given at
  // creation receives the sample (on the encoder's own thread or inline).
  // Errors for one frame are reported to the handler as a status != 0.
  virtual void encode(const FrameRef& frame, TimePoint presentationTime, bool forceKeyframe) = 0;
  virtual void setAverageBitrate(int64_t bitsPerSecond) = 0;
  // Delivers the frames still inside the encoder, then stops; idempotent.
  virtual void completeAndInvalidate() = 0;
};

// Status 0 with a sample, or a non-zero status without one.
using EncoderOutput = std::function<void(int status, std::optional<EncodedSample> sample)>;

class VideoEncoderFactory {
 public:
  virtual ~VideoEncoderFactory() = default;
  // Throws zyno::Error whose code is the platform status when the encoder
  // cannot be made (for HEVC: when there is no hardware encoder for it).
  virtual std::unique_ptr<VideoEncoder> create(const EncoderConfig& config,
                                               EncoderOutput output) = 0;
};

}  // namespace zyno
