// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Video encoders from FFmpeg's libavcodec: libx264 in software; NVENC, else
// VAAPI, where the machine has them (probed once, with a time bound). HEVC
// only in hardware. Errors carry FFmpeg's status (a negative AVERROR) as
// their code, domain "ffmpeg".

#include <memory>
#include <string>

#include "platform/VideoEncoder.h"

namespace zyno::FfmpegVideoEncoder {

// How libx264 runs; the defaults are the ones measured best (see the .cpp).
// The benchmarks set other values to measure them against each other.
struct Tuning {
  int threads = 0;         // slice threads; 0: chosen for the cores this process may use
  std::string x264Params;  // empty: the default parameters
};

// The factory; any thread. Each encoder it makes is called on one queue at a
// time (the capture queue) and delivers its output inline, from encode() and
// completeAndInvalidate(); setAverageBitrate may be called from any thread.
std::unique_ptr<VideoEncoderFactory> createFactory(const Tuning& tuning = {});

// The slice threads chosen for `cores` usable cores and a picture of
// `width` x `height` (measured; see the .cpp).
int defaultThreads(int cores, int width, int height);

}  // namespace zyno::FfmpegVideoEncoder
