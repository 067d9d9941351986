// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/AnnexB.h"

namespace zyno::AnnexB {

// The views point into `s`, so its buffer must outlive them; bytes before the first start code are
// dropped.
std::vector<ByteView> split(ByteView s) {
  std::vector<ByteView> units;
  size_t n = s.size();
  size_t i = 0;
  // Start of the current unit (after its start code), or npos before the first.
  size_t start = SIZE_MAX;
  // The extra leading zero of a four-byte start code lands at the previous unit's end, where this
  // trim removes it; units left empty are skipped.
  auto finish = [&](size_t end) {
    if (start == SIZE_MAX) return;
    while (end > start && s[end - 1] == 0) --end;
    if (end > start) units.push_back(s.subspan(start, end - start));
  };
  // Written as a sum because `n - 2` would wrap for streams under two bytes.
  while (i + 2 < n) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      finish(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  finish(n);
  return units;
}

int nalType(VideoCodec codec, ByteView nal) {
  if (nal.empty()) return -1;
  // HEVC 0x40 gives 32 (VPS); H.264 0x67 gives 7 (SPS).
  return codec == VideoCodec::hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
}

int parameterSetRank(VideoCodec codec, ByteView nal) {
  int type = nalType(codec, nal);
  if (codec == VideoCodec::hevc) {
    if (type >= 32 && type <= 34) return type - 32;  // VPS, SPS, PPS
    return -1;
  }
  if (type == 7) return 0;  // SPS
  if (type == 8) return 1;  // PPS
  return -1;
}

bool isDelimiter(VideoCodec codec, ByteView nal) {
  return nalType(codec, nal) == (codec == VideoCodec::hevc ? 35 : 9);
}

void appendLengthPrefixed(Bytes& out, ByteView nal) {
  // The length excludes the prefix itself: a 5-byte unit adds 9 bytes.
  appendBE<uint32_t>(out, static_cast<uint32_t>(nal.size()));
  out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace zyno::AnnexB
