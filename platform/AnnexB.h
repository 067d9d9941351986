// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Splitting Annex B byte streams (start-code separated NAL units), as FFmpeg's
// encoders emit them, into the length-prefixed form the wire carries.

#include <cstdint>
#include <vector>

#include "base/Bytes.h"
#include "platform/VideoEncoder.h"

namespace zyno::AnnexB {

// The NAL units of `stream` without their start codes or trailing zero bytes.
std::vector<ByteView> split(ByteView stream);

// The NAL unit type of a unit of `codec`.
int nalType(VideoCodec codec, ByteView nal);
// Whether the unit is a parameter set (VPS, SPS or PPS) and its rank in the
// order a format description lists them; -1 for other units.
int parameterSetRank(VideoCodec codec, ByteView nal);
// Access unit delimiters carry nothing a length-prefixed stream needs.
bool isDelimiter(VideoCodec codec, ByteView nal);

// Appends `nal` with a 4-byte big-endian length prefix.
void appendLengthPrefixed(Bytes& out, ByteView nal);

}  // namespace zyno::AnnexB
