// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The video payloads. Pure functions; any thread.
//
// Configuration (`videoConfig` H.264, `videoConfigHEVC` HEVC):
//   0 count N (u8), then N times: length (u16 BE), the parameter set's bytes.
// Parameter sets are raw NAL units with no start code or length prefix, in
// the encoder's order (H.264: SPS, PPS; HEVC: VPS, SPS, PPS).
//
// Frame (`videoFrame`): 0 key-frame flag (1 key frame, 0 otherwise), then the
// encoded frame as the encoder emitted it: NAL units, each preceded by its
// length as a 4-byte big-endian integer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/Bytes.h"

namespace zyno {

namespace VideoPayload {

inline constexpr size_t kMaxParameterSets = 255;
inline constexpr size_t kMaxParameterSetSize = 65535;

// More than 255 sets or a set longer than 65,535 bytes is a programming error
// (no encoder produces them): throws std::length_error.
Bytes encodeParameterSets(std::span<const Bytes> parameterSets);

// For clients and tests: nothing when the counts and lengths do not match
// the payload exactly.
std::optional<std::vector<Bytes>> parseParameterSets(ByteView payload);

// The flag byte, then `encoded`, in one allocation of encoded.size() + 1.
Bytes encodeFrame(bool keyFrame, ByteView encoded);

struct Frame {
  bool keyFrame = false;
  ByteView data;  // views into the payload given to parseFrame
};
// For clients and tests: nothing for an empty payload; a flag other than 0
// reads as a key frame.
std::optional<Frame> parseFrame(ByteView payload);

}  // namespace VideoPayload

}  // namespace zyno
