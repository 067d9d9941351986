// SPDX-License-Identifier: GPL-3.0-or-later
// The VideoDecoder of platform/VideoDecoder.h on libavcodec.
#include <libyuv.h>

#include "base/Error.h"
#include "platform/VideoDecoder.h"
#include "platform/linux/codec/FfmpegSupport.h"

namespace zyno {

namespace {

// Decodes length-prefixed H.264 or HEVC frames to RGBA with libavcodec and libyuv. configure()
// opens a context when needed and stores the parameter sets; the next decode() puts them ahead of
// its NAL units, sends everything as one packet and converts what comes out. Setup failures throw,
// while frame data that cannot be used yields no picture.
constexpr const char* kDomain = "ffmpeg";

void appendStartCode(Bytes& out, ByteView nal) {
  static const uint8_t startCode[4] = {0, 0, 0, 1};
  out.insert(out.end(), startCode, startCode + 4);
  out.insert(out.end(), nal.begin(), nal.end());
}

class FfmpegVideoDecoder final : public VideoDecoder {
 public:
  FfmpegVideoDecoder() : frame_(av_frame_alloc()), packet_(av_packet_alloc()) {
    if (!frame_ || !packet_) throw Error(kDomain, AVERROR(ENOMEM), "out of memory");
  }

  void configure(VideoCodec codec, const std::vector<Bytes>& parameterSets) override {
    // With the same codec the open context stays, and with it the pictures later frames refer to;
    // only the parameter sets are replaced.
    if (!ctx_ || codec != codec_) {
      const AVCodec* decoder =
          avcodec_find_decoder(codec == VideoCodec::hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
      if (!decoder) throw Error(kDomain, AVERROR_DECODER_NOT_FOUND, "no decoder for the codec");
      ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(decoder));
      if (!ctx) throw Error(kDomain, AVERROR(ENOMEM), "out of memory");
      // One picture out for every frame in: no frame-threading delay.
      ctx->thread_count = 1;
      ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
      int status = avcodec_open2(ctx.get(), decoder, nullptr);
      if (status < 0) {
        throw Error(kDomain, status, "cannot open the decoder: " + ffmpeg::errorText(status));
      }
      // Stored only once it is open, so a throw above leaves the previous decoder and its codec in
      // place.
      ctx_ = std::move(ctx);
      codec_ = codec;
    }
    // The parameter sets go in band, ahead of the next frame.
    pendingSets_.clear();
    for (auto& set : parameterSets) appendStartCode(pendingSets_, set);
  }

  std::optional<RgbaImage> decode(ByteView data) override {
    if (!ctx_) return std::nullopt;
    Bytes annexB = pendingSets_;
    pendingSets_.clear();
    size_t i = 0;
    // Swaps each length prefix for a start code: a prefix of 5 at offset 0 moves i to 4, then to
    // 9, where the next prefix begins.
    while (i + 4 <= data.size()) {
      size_t length = readBE<uint32_t>(data, i);
      i += 4;
      // Compared with the bytes that remain, so no sum of offset and length can wrap around.
      if (length > data.size() - i) return std::nullopt;
      appendStartCode(annexB, data.subspan(i, length));
      i += length;
    }
    // One to three bytes left over cannot hold a prefix, so the whole frame is refused.
    if (i != data.size() || annexB.empty()) return std::nullopt;
    av_packet_unref(packet_.get());
    packet_->data = annexB.data();
    packet_->size = static_cast<int>(annexB.size());
    int status = avcodec_send_packet(ctx_.get(), packet_.get());
    // The packet only borrowed the bytes of annexB, which end with this call; clearing the pointer
    // keeps the reused packet from dangling.
    packet_->data = nullptr;
    packet_->size = 0;
    if (status < 0) return std::nullopt;
    std::optional<RgbaImage> picture;
    // Reads until the decoder has no more to give; should several pictures come out, the last one
    // is returned.
    while (avcodec_receive_frame(ctx_.get(), frame_.get()) >= 0) {
      picture = toRgba(*frame_);
      av_frame_unref(frame_.get());
    }
    return picture;
  }

 private:
  static std::optional<RgbaImage> toRgba(const AVFrame& f) {
    // Only 8-bit planar 4:2:0 is converted; a stream in another format, such as 10-bit, gives no
    // picture.
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) return std::nullopt;
    RgbaImage image{f.width, f.height, Bytes(static_cast<size_t>(f.width) * f.height * 4)};
    bool full = f.color_range == AVCOL_RANGE_JPEG || f.format == AV_PIX_FMT_YUVJ420P;
    // Any other colour space, an unspecified one included, is converted as BT.709.
    bool bt601 = f.colorspace == AVCOL_SPC_SMPTE170M || f.colorspace == AVCOL_SPC_BT470BG;
    // libyuv's "ABGR" is R, G, B, A in memory; it is written by swapping the
    // chroma planes through the YVU form of the matrix.
    const libyuv::YuvConstants* matrix =
        full ? (bt601 ? &libyuv::kYvuJPEGConstants : &libyuv::kYvuF709Constants)
             : (bt601 ? &libyuv::kYvuI601Constants : &libyuv::kYvuH709Constants);
    libyuv::I420ToARGBMatrix(f.data[0], f.linesize[0], f.data[2], f.linesize[2], f.data[1],
                             f.linesize[1], image.pixels.data(), f.width * 4, matrix, f.width,
                             f.height);
    return image;
  }

  ffmpeg::CodecContextPtr ctx_;
  VideoCodec codec_ = VideoCodec::h264;
  ffmpeg::FramePtr frame_;
  ffmpeg::PacketPtr packet_;
  // Parameter sets with start codes, waiting for the next decode(), which sends them once.
  Bytes pendingSets_;
};

}  // namespace

std::unique_ptr<VideoDecoder> VideoDecoders::create() {
  return std::make_unique<FfmpegVideoDecoder>();
}

}  // namespace zyno
