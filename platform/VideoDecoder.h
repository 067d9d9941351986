// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decoding of the host's own video stream to pictures: for the reference
// client and the tests. One decoder per stream; one thread at a time.

#include <memory>
#include <optional>
#include <vector>

#include "base/Bytes.h"
#include "platform/RgbaImage.h"
#include "platform/VideoEncoder.h"

namespace zyno {

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // (Re)configures from the raw parameter sets of a configuration payload
  // (H.264: SPS, PPS; HEVC: VPS, SPS, PPS). Throws zyno::Error when the
  // decoder cannot be made.
  virtual void configure(VideoCodec codec, const std::vector<Bytes>& parameterSets) = 0;
  // Decodes one frame: NAL units each preceded by a 4-byte big-endian length
  // (a frame payload after its flag byte). Returns the picture the frame
  // completes, as RGBA converted with BT.709 limited range, or nullopt when
  // it yields none (not configured yet, corrupt data, no key frame seen).
  virtual std::optional<RgbaImage> decode(ByteView lengthPrefixedNALs) = 0;
};

namespace VideoDecoders {
std::unique_ptr<VideoDecoder> create();
}  // namespace VideoDecoders

}  // namespace zyno
