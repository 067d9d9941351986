// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners of FFmpeg objects. Included only by platform/linux .cpp files.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include <memory>
#include <string>

namespace zyno::ffmpeg {

// Ties FFmpeg contexts, frames and packets to unique_ptr, so each is freed with its owner. The
// free functions take the address of a pointer in order to null it; the deleters give them their
// own by-value copy.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// For a code it does not know, av_strerror still writes a generic message.
inline std::string errorText(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  return text;
}

}  // namespace zyno::ffmpeg
