// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/VideoPayload.h"

#include <stdexcept>

namespace zyno::VideoPayload {

// Packs and unpacks parameter sets and encoded frames. The encoder checks the limits before it
// writes, so the count fits one byte and each length two; the parser walks the same layout and
// demands that it ends exactly at the payload's end. Frames only gain or lose a leading flag byte.
Bytes encodeParameterSets(std::span<const Bytes> parameterSets) {
  if (parameterSets.size() > kMaxParameterSets) {
    throw std::length_error("more than 255 parameter sets");
  }
  size_t total = 1;
  for (const Bytes& set : parameterSets) {
    if (set.size() > kMaxParameterSetSize) {
      throw std::length_error("parameter set longer than 65535 bytes");
    }
    // Two length bytes plus the data: sets of 10 and 4 bytes total 1 + 12 + 6 = 19.
    total += 2 + set.size();
  }
  Bytes out;
  out.reserve(total);
  out.push_back(static_cast<uint8_t>(parameterSets.size()));
  for (const Bytes& set : parameterSets) {
    appendBE(out, static_cast<uint16_t>(set.size()));
    out.insert(out.end(), set.begin(), set.end());
  }
  return out;
}

std::optional<std::vector<Bytes>> parseParameterSets(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  const size_t count = payload[0];
  std::vector<Bytes> sets;
  sets.reserve(count);
  size_t at = 1;
  for (size_t i = 0; i < count; ++i) {
    // at never passes payload.size(), so this subtraction cannot wrap around.
    if (payload.size() - at < 2) return std::nullopt;
    const size_t length = readBE<uint16_t>(payload, at);
    at += 2;
    if (payload.size() - at < length) return std::nullopt;
    sets.emplace_back(payload.begin() + static_cast<ptrdiff_t>(at),
                      payload.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  // Bytes left over after the last set make the payload invalid.
  if (at != payload.size()) return std::nullopt;
  return sets;
}

Bytes encodeFrame(bool keyFrame, ByteView encoded) {
  Bytes out;
  out.reserve(encoded.size() + 1);
  out.push_back(keyFrame ? 1 : 0);
  out.insert(out.end(), encoded.begin(), encoded.end());
  return out;
}

std::optional<Frame> parseFrame(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  // The data is not copied, so the payload's bytes must outlive the returned Frame.
  return Frame{payload[0] != 0, payload.subspan(1)};
}

}  // namespace zyno::VideoPayload
