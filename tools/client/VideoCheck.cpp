// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/client/VideoCheck.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "base/Error.h"
#include "protocol/VideoPayload.h"

namespace zyno::client {
namespace {

// Decodes a video stream and measures it. A configuration payload sets up the decoder; each frame
// payload is then counted and decoded, and if a marker region is set, its average colour is
// compared with a stored reference colour. Frames that arrive before a configuration has succeeded
// count as errors. The counters cover one interval and are folded into running totals when
// statistics are taken.
int64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The average colour of a region, clipped to the picture.
std::optional<std::array<int, 3>> averageColour(const RgbaImage& image,
                                                const std::array<int, 4>& region) {
  const int x0 = region[0], y0 = region[1];
  const int x1 = std::min(image.width, x0 + region[2]);
  const int y1 = std::min(image.height, y0 + region[3]);
  // A region wholly right of or below the picture has no pixels, and returning here keeps the
  // divisor below from being zero. In a picture 1920 wide, x 1900 with width 40 averages only the
  // 20 columns that exist.
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  int64_t sum[3] = {0, 0, 0};
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.width * 4;
    for (int x = x0; x < x1; ++x) {
      for (int c = 0; c < 3; ++c) sum[c] += row[x * 4 + c];
    }
  }
  const int64_t n = static_cast<int64_t>(x1 - x0) * (y1 - y0);
  return std::array<int, 3>{static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                            static_cast<int>(sum[2] / n)};
}

}  // namespace

VideoCheck::VideoCheck(std::optional<std::array<int, 4>> marker, bool everyFrame)
    : decoder_(VideoDecoders::create()), marker_(marker), everyFrame_(everyFrame) {}

void VideoCheck::configure(ByteView payload, bool hevc) {
  auto sets = VideoPayload::parseParameterSets(payload);
  if (!sets) {
    // An unreadable payload is counted, and an earlier configuration stays in use.
    ++errors_;
    return;
  }
  try {
    decoder_->configure(hevc ? VideoCodec::hevc : VideoCodec::h264, *sets);
    configured_ = true;
  } catch (const Error& e) {
    std::fprintf(stderr, "zyno-client: cannot decode this stream: %s\n", e.description.c_str());
    // Frames are no longer decoded, and count as errors, until a later configuration succeeds.
    configured_ = false;
    ++errors_;
  }
}

std::optional<std::string> VideoCheck::frame(ByteView payload) {
  ++frames_;
  bytes_ += static_cast<int64_t>(payload.size());
  auto parsed = VideoPayload::parseFrame(payload);
  std::optional<RgbaImage> picture;
  if (parsed && configured_) picture = decoder_->decode(parsed->data);
  if (!picture) {
    ++errors_;
    return std::nullopt;
  }
  ++decoded_;
  // Stored before the marker is looked at, and left alone by failed frames, so the last good
  // picture is kept either way.
  last_ = std::move(picture);
  if (!marker_) return std::nullopt;
  auto colour = averageColour(*last_, *marker_);
  if (!colour) return std::nullopt;
  // Compression noise moves a flat colour by a few levels; a real change of
  // the marker moves it far more.
  auto changed = [&] {
    if (!markerColour_) return true;
    for (int c = 0; c < 3; ++c) {
      if (std::abs((*colour)[c] - (*markerColour_)[c]) > 48) return true;
    }
    return false;
  };
  if (changed()) {
    // The reference moves only on a change, so slow drift adds up: from 100, a 130 is within 48
    // and leaves 100 in place, and a later 149 differs by 49 and counts.
    markerColour_ = colour;
  } else if (!everyFrame_) {
    return std::nullopt;
  }
  char text[96];
  std::snprintf(text, sizeof text, "marker t=%lld rgb=%d,%d,%d",
                static_cast<long long>(monotonicNanoseconds()), (*colour)[0], (*colour)[1],
                (*colour)[2]);
  return std::string(text);
}

std::string VideoCheck::takeStats(double seconds) {
  char text[128];
  // For example, 1,250,000 bytes over 2 seconds are 10 megabits, printed as mbps=5.00.
  std::snprintf(text, sizeof text, "stats fps=%.1f mbps=%.2f decoded=%lld errors=%lld",
                static_cast<double>(frames_) / seconds,
                static_cast<double>(bytes_) * 8 / 1e6 / seconds, static_cast<long long>(decoded_),
                static_cast<long long>(errors_));
  totalFrames_ += frames_;
  totalDecoded_ += decoded_;
  totalErrors_ += errors_;
  frames_ = bytes_ = decoded_ = errors_ = 0;
  return text;
}

// Adds the open interval to the totals, so the result is the same whether or not takeStats() has
// just run.
std::string VideoCheck::summary() const {
  char text[128];
  std::snprintf(text, sizeof text, "%lld video frames, %lld decoded, %lld decode errors",
                static_cast<long long>(totalFrames_ + frames_),
                static_cast<long long>(totalDecoded_ + decoded_),
                static_cast<long long>(totalErrors_ + errors_));
  return text;
}

}  // namespace zyno::client
