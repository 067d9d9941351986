// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns one encoded access unit in Annex B form into an EncodedSample: the
// NAL units length-prefixed, parameter sets taken out and kept, and the last
// ones seen attached as the format description of every key frame. Shared by
// the encoders of platform/linux/codec; one per encoder, on its thread.

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/AnnexB.h"
#include "platform/VideoEncoder.h"

namespace zyno {

class SampleBuilder {
 public:
  explicit SampleBuilder(VideoCodec codec) : codec_(codec) {}

  EncodedSample build(ByteView accessUnit, bool isSync) {
    EncodedSample sample;
    sample.isSync = isSync;
    sample.data.reserve(accessUnit.size() + 16);
    std::vector<std::pair<int, ByteView>> sets;
    for (ByteView nal : AnnexB::split(accessUnit)) {
      const int rank = AnnexB::parameterSetRank(codec_, nal);
      if (rank >= 0) {
        sets.emplace_back(rank, nal);
      } else if (!AnnexB::isDelimiter(codec_, nal)) {
        AnnexB::appendLengthPrefixed(sample.data, nal);
      }
    }
    if (!sets.empty()) {
      std::stable_sort(sets.begin(), sets.end(),
                       [](auto& a, auto& b) { return a.first < b.first; });
      parameterSets_.clear();
      for (auto& [rank, nal] : sets) parameterSets_.emplace_back(nal.begin(), nal.end());
    }
    if (sample.isSync && !parameterSets_.empty()) {
      sample.format =
          FormatDescription{codec_ == VideoCodec::hevc ? "hvc1" : "avc1", parameterSets_};
    }
    return sample;
  }

 private:
  VideoCodec codec_;
  std::vector<Bytes> parameterSets_;
};

}  // namespace zyno
