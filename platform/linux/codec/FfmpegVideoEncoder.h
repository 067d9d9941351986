#pragma once
// Video encoders from FFmpeg's libavcodec: libx264 in software, NVENC when
// the machine has it (probed once, with a time bound). HEVC only in hardware.
// Errors carry FFmpeg's status (a negative AVERROR) as their code, domain
// "ffmpeg".

#include <memory>

#include "platform/VideoEncoder.h"

namespace zyno::FfmpegVideoEncoder {

// The factory; any thread. Each encoder it makes is called on one queue at a
// time (the capture queue) and delivers its output inline, from encode() and
// completeAndInvalidate(); setAverageBitrate may be called from any thread.
std::unique_ptr<VideoEncoderFactory> createFactory();

}  // namespace zyno::FfmpegVideoEncoder
