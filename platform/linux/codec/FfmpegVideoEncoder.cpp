// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/codec/FfmpegVideoEncoder.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <libyuv.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "base/Error.h"
#include "platform/AnnexB.h"
#include "platform/EncoderChoice.h"
#include "platform/linux/codec/FfmpegSupport.h"
#include "platform/linux/codec/SampleBuilder.h"
#include "platform/linux/process/Cores.h"

namespace zyno {

namespace {

constexpr const char* kDomain = "ffmpeg";
// Chosen by measurement at 1080p (bench/EncoderTuningBench): the fastest
// preset, with 8x8 transforms turned back on so the stream is High profile,
// as the streamer asks. They cost about an eighth of the encoder's CPU and
// bring no measurable luma PSNR at the same bitrate on desktop or motion
// content; CABAC would buy 1.5 to 2.5 dB for a quarter more CPU.
constexpr const char* kX264Preset = "ultrafast";
constexpr const char* kX264Params = "8x8dct=1:sliced-threads=1:repeat-headers=1:aud=0";
constexpr auto kProbeTimeLimit = std::chrono::seconds(3);
// The first render nodes, where VAAPI drivers are reached.
constexpr int kFirstRenderNode = 128;
constexpr int kRenderNodes = 8;

// Frame rates outside this range are not a sensible encoder time base.
int clampFrameRate(int fps) { return std::clamp(fps, 1, 240); }

// Owners of the FFmpeg objects only this file uses.
struct BufferDeleter {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

bool isVaapi(const std::string& encoderName) {
  return encoderName.size() > 6 && encoderName.compare(encoderName.size() - 6, 6, "_vaapi") == 0;
}

void setOptions(AVCodecContext* ctx, const std::string& encoderName, VideoCodec codec,
                const FfmpegVideoEncoder::Tuning& tuning) {
  if (encoderName == "libx264") {
    av_opt_set(ctx->priv_data, "preset", kX264Preset, 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "high", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set(ctx->priv_data, "x264-params",
               tuning.x264Params.empty() ? kX264Params : tuning.x264Params.c_str(), 0);
  } else if (isVaapi(encoderName)) {
    // One frame in flight and constant bitrate: the driver's own low-delay
    // mode where it has one.
    av_opt_set_int(ctx->priv_data, "async_depth", 1, 0);
    av_opt_set(ctx->priv_data, "rc_mode", "CBR", 0);
    av_opt_set(ctx->priv_data, "profile", codec == VideoCodec::hevc ? "main" : "high", 0);
  } else {  // NVENC
    av_opt_set(ctx->priv_data, "preset", "p1", 0);
    av_opt_set(ctx->priv_data, "tune", "ull", 0);
    av_opt_set(ctx->priv_data, "rc", "cbr", 0);
    av_opt_set_int(ctx->priv_data, "zerolatency", 1, 0);
    av_opt_set_int(ctx->priv_data, "delay", 0, 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set(ctx->priv_data, "profile", codec == VideoCodec::hevc ? "main" : "high", 0);
  }
}

void setBitrate(AVCodecContext* ctx, int64_t bitsPerSecond) {
  int64_t b = std::max<int64_t>(bitsPerSecond, 100'000);
  ctx->bit_rate = b;
  ctx->rc_max_rate = b;
  // About one second of video: room for a key frame without starving it.
  ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(b, INT32_MAX));
}

struct OpenResult {
  ffmpeg::CodecContextPtr ctx;
  int status = 0;
};

// A VAAPI device on the first render node that opens one, and a pool of
// NV12 surfaces of one size on it.
struct VaapiDevice {
  BufferPtr device;
  BufferPtr frames;
};

BufferPtr openVaapiDevice() {
  for (int i = 0; i < kRenderNodes; ++i) {
    const std::string node = "/dev/dri/renderD" + std::to_string(kFirstRenderNode + i);
    if (::access(node.c_str(), R_OK | W_OK) != 0) continue;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) == 0) {
      return BufferPtr(device);
    }
  }
  return nullptr;
}

int makeVaapiFrames(AVBufferRef* device, int width, int height, BufferPtr& out) {
  BufferPtr frames(av_hwframe_ctx_alloc(device));
  if (!frames) return AVERROR(ENOMEM);
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = width;
  fc->height = height;
  fc->initial_pool_size = 4;
  int status = av_hwframe_ctx_init(frames.get());
  if (status < 0) return status;
  out = std::move(frames);
  return 0;
}

OpenResult openContext(const std::string& encoderName, VideoCodec codec,
                       const EncoderConfig& config, const FfmpegVideoEncoder::Tuning& tuning,
                       AVBufferRef* hwFrames = nullptr) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
  if (!encoder) return {nullptr, AVERROR_ENCODER_NOT_FOUND};
  if (isVaapi(encoderName) && !hwFrames) return {nullptr, AVERROR(ENODEV)};
  ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(encoder));
  if (!ctx) return {nullptr, AVERROR(ENOMEM)};
  int fps = clampFrameRate(config.expectedFrameRate);
  ctx->width = config.width;
  ctx->height = config.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  if (hwFrames) {
    ctx->pix_fmt = AV_PIX_FMT_VAAPI;
    ctx->hw_frames_ctx = av_buffer_ref(hwFrames);
    if (!ctx->hw_frames_ctx) return {nullptr, AVERROR(ENOMEM)};
  }
  ctx->time_base = AVRational{1, 1'000'000};
  ctx->framerate = AVRational{fps, 1};
  ctx->max_b_frames = 0;
  ctx->has_b_frames = 0;
  double keySeconds = std::chrono::duration<double>(config.maxKeyframeInterval).count();
  ctx->gop_size = std::max(1, static_cast<int>(std::min(keySeconds * fps, 1e6)));
  ctx->thread_count = tuning.threads > 0 ? tuning.threads
                                         : FfmpegVideoEncoder::defaultThreads(
                                               usableCores(), config.width, config.height);
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  setBitrate(ctx.get(), config.averageBitrate);
  setOptions(ctx.get(), encoderName, codec, tuning);
  int status = avcodec_open2(ctx.get(), encoder, nullptr);
  if (status < 0) return {nullptr, status};
  return {std::move(ctx), 0};
}

// Hardware encoders that open on this machine, found once. A driver that
// hangs is given up on after kProbeTimeLimit (its thread is left behind).
const HardwareEncoders& hardware() {
  static const HardwareEncoders found = EncoderChoice::probe(
      [] {
        HardwareEncoders result;
        EncoderConfig probe;
        probe.width = 256;
        probe.height = 256;
        const FfmpegVideoEncoder::Tuning tuning;
        result.nvencH264 =
            openContext("h264_nvenc", VideoCodec::h264, probe, tuning).ctx != nullptr;
        result.nvencHEVC =
            openContext("hevc_nvenc", VideoCodec::hevc, probe, tuning).ctx != nullptr;
        if (BufferPtr device = openVaapiDevice()) {
          BufferPtr frames;
          if (makeVaapiFrames(device.get(), probe.width, probe.height, frames) == 0) {
            result.vaapiH264 =
                openContext("h264_vaapi", VideoCodec::h264, probe, tuning, frames.get()).ctx !=
                nullptr;
            result.vaapiHEVC =
                openContext("hevc_vaapi", VideoCodec::hevc, probe, tuning, frames.get()).ctx !=
                nullptr;
          }
        }
        return result;
      },
      kProbeTimeLimit);
  return found;
}

// Lets the encoder read a captured picture in place: the AVFrame's buffer
// holds a reference to the pool buffer until FFmpeg lets go of it.
void releaseFrameRef(void* opaque, uint8_t*) { delete static_cast<FrameRef*>(opaque); }

// Hands the memory of an ended encoder back to the system. Its frames are
// large enough that glibc's rising mmap threshold serves them from the heap
// after the first session, and freed heap pages otherwise stay resident:
// a new session every few seconds then holds tens of MiB it no longer uses.
struct TrimWhenGone {
  TrimWhenGone() = default;
  TrimWhenGone(const TrimWhenGone&) = delete;
  TrimWhenGone& operator=(const TrimWhenGone&) = delete;
  ~TrimWhenGone() { malloc_trim(0); }
};

class Encoder final : public VideoEncoder {
 public:
  Encoder(ffmpeg::CodecContextPtr ctx, VideoCodec codec, const EncoderConfig& config,
          EncoderOutput output, VaapiDevice vaapi = {})
      : vaapi_(std::move(vaapi)),
        ctx_(std::move(ctx)),
        codec_(codec),
        maxKeyframeInterval_(config.maxKeyframeInterval),
        output_(std::move(output)),
        frame_(av_frame_alloc()),
        packet_(av_packet_alloc()),
        bitrate_(ctx_->bit_rate),
        appliedBitrate_(ctx_->bit_rate) {
    if (!frame_ || !packet_ || !staging_) throw Error(kDomain, AVERROR(ENOMEM), "out of memory");
  }

  void encode(const FrameRef& picture, TimePoint presentationTime, bool forceKeyframe) override {
    if (invalid_) return;
    if (!picture || picture->width != ctx_->width || picture->height != ctx_->height) {
      deliver(AVERROR(EINVAL), std::nullopt);
      return;
    }
    int64_t wanted = bitrate_.load();
    if (wanted != appliedBitrate_) {
      // libx264 reconfigures its rate control when these change between frames.
      setBitrate(ctx_.get(), wanted);
      appliedBitrate_ = wanted;
    }
    int64_t pts =
        std::chrono::duration_cast<std::chrono::microseconds>(presentationTime.time_since_epoch())
            .count();
    if (havePts_ && pts <= lastPts_) pts = lastPts_ + 1;
    lastPts_ = pts;
    havePts_ = true;
    // Frames arrive only when the screen changes, so the key-frame limit is
    // a matter of time, not of frame count.
    bool key =
        forceKeyframe || !haveKeyframe_ || presentationTime - lastKeyframe_ >= maxKeyframeInterval_;

    AVFrame* f = frame_.get();
    av_frame_unref(f);
    int prepared = vaapi_.frames ? upload(*picture, f) : wrap(picture, f);
    if (prepared < 0) {
      deliver(prepared, std::nullopt);
      return;
    }
    f->pts = pts;
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    int status = avcodec_send_frame(ctx_.get(), f);
    av_frame_unref(f);
    if (status < 0) {
      deliver(status, std::nullopt);
      return;
    }
    if (key) {
      lastKeyframe_ = presentationTime;
      haveKeyframe_ = true;
    }
    drain();
  }

  void setAverageBitrate(int64_t bitsPerSecond) override { bitrate_.store(bitsPerSecond); }

  void completeAndInvalidate() override {
    if (invalid_) return;
    if (avcodec_send_frame(ctx_.get(), nullptr) >= 0) drain();
    invalid_ = true;
  }

 private:
  // Lets the encoder read the captured picture in place.
  static int wrap(const FrameRef& picture, AVFrame* f) {
    f->format = AV_PIX_FMT_YUV420P;
    f->width = picture->width;
    f->height = picture->height;
    for (int i = 0; i < 3; ++i) {
      f->data[i] = picture->planes[i];
      f->linesize[i] = picture->strides[i];
    }
    f->buf[0] = av_buffer_create(picture->planes[0], 1, releaseFrameRef, new FrameRef(picture),
                                 AV_BUFFER_FLAG_READONLY);
    return f->buf[0] ? 0 : AVERROR(ENOMEM);
  }

  // Interleaves the chroma into an NV12 staging frame and uploads it to a
  // surface of the device's pool; the surface is what the encoder reads.
  int upload(const PixelBuffer& picture, AVFrame* surface) {
    AVFrame* staging = staging_.get();
    if (!staging->buf[0]) {
      staging->format = AV_PIX_FMT_NV12;
      staging->width = picture.width;
      staging->height = picture.height;
      if (int status = av_frame_get_buffer(staging, 64); status < 0) return status;
    }
    libyuv::I420ToNV12(picture.planes[0], picture.strides[0], picture.planes[1], picture.strides[1],
                       picture.planes[2], picture.strides[2], staging->data[0],
                       staging->linesize[0], staging->data[1], staging->linesize[1], picture.width,
                       picture.height);
    if (int status = av_hwframe_get_buffer(vaapi_.frames.get(), surface, 0); status < 0) {
      return status;
    }
    return av_hwframe_transfer_data(surface, staging, 0);
  }

  void drain() {
    for (;;) {
      int status = avcodec_receive_packet(ctx_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) {
        deliver(status, std::nullopt);
        return;
      }
      deliver(0, samples_.build(ByteView(packet_->data, static_cast<size_t>(packet_->size)),
                                (packet_->flags & AV_PKT_FLAG_KEY) != 0));
      av_packet_unref(packet_.get());
    }
  }

  void deliver(int status, std::optional<EncodedSample> sample) {
    if (output_) output_(status, std::move(sample));
  }

  TrimWhenGone trim_;  // first: runs once everything below is freed
  VaapiDevice vaapi_;  // before ctx_: the context holds references into it
  ffmpeg::FramePtr staging_{av_frame_alloc()};
  ffmpeg::CodecContextPtr ctx_;
  VideoCodec codec_;
  Duration maxKeyframeInterval_;
  EncoderOutput output_;
  ffmpeg::FramePtr frame_;
  ffmpeg::PacketPtr packet_;
  std::atomic<int64_t> bitrate_;
  int64_t appliedBitrate_;
  bool invalid_ = false;
  bool havePts_ = false;
  int64_t lastPts_ = 0;
  bool haveKeyframe_ = false;
  TimePoint lastKeyframe_{};
  SampleBuilder samples_{codec_};
};

const char* encoderName(EncoderBackend backend, VideoCodec codec) {
  const bool hevc = codec == VideoCodec::hevc;
  switch (backend) {
    case EncoderBackend::nvenc: return hevc ? "hevc_nvenc" : "h264_nvenc";
    case EncoderBackend::vaapi: return hevc ? "hevc_vaapi" : "h264_vaapi";
    case EncoderBackend::software: break;
  }
  return "libx264";
}

class Factory final : public VideoEncoderFactory {
 public:
  explicit Factory(FfmpegVideoEncoder::Tuning tuning) : tuning_(std::move(tuning)) {}

  std::unique_ptr<VideoEncoder> create(const EncoderConfig& config, EncoderOutput output) override {
    if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2) {
      throw Error(kDomain, AVERROR(EINVAL), "video size must be positive and even");
    }
    const auto backend = EncoderChoice::choose(config.codec, config.requireHardware, hardware());
    if (!backend) {
      throw Error(kDomain, AVERROR_ENCODER_NOT_FOUND,
                  config.codec == VideoCodec::hevc ? "no hardware HEVC encoder on this machine"
                                                   : "no hardware H.264 encoder on this machine");
    }
    const std::string name = encoderName(*backend, config.codec);
    VaapiDevice vaapi;
    int status = 0;
    if (*backend == EncoderBackend::vaapi) {
      vaapi.device = openVaapiDevice();
      status = vaapi.device
                   ? makeVaapiFrames(vaapi.device.get(), config.width, config.height, vaapi.frames)
                   : AVERROR(ENODEV);
    }
    OpenResult opened;
    if (status == 0) opened = openContext(name, config.codec, config, tuning_, vaapi.frames.get());
    if (!opened.ctx) {
      if (status == 0) status = opened.status;
      throw Error(kDomain, status,
                  "cannot open the " + name + " encoder: " + ffmpeg::errorText(status));
    }
    return std::make_unique<Encoder>(std::move(opened.ctx), config.codec, config, std::move(output),
                                     std::move(vaapi));
  }

 private:
  FfmpegVideoEncoder::Tuning tuning_;
};

}  // namespace

// Slice threads: one and a half a core, at most 4. libx264 on its own would
// cut a 1080p frame into twenty slices on a large machine, for much more CPU
// and little less wall time. Measured against one thread (which the encoder
// alone, bench/EncoderTuningBench, finds cheapest: on 2 cores 8.7 ms CPU a
// motion frame against 10.6 with three) in bench/e2e/run, median of three
// runs: on 2 cores, CPU per frame was the same (10.8 against 11.2 ms), and
// three threads gave 19.9 ms latency (p95 24.2) against 23.9 (34.4); on 15
// cores four threads gave 17.5 ms (p95 24.9) against 22.8 (32.1) for 17.4
// against 13.6 ms of CPU a frame, still half the peer's. Eight threads on
// 15 cores, measured again the same way, bought no latency (20.4 ms, p95
// 29.8, against 19.0 and 26.9 with four) for more CPU (17.4 against 16.3 ms
// a frame) and no quality (34.0 dB luma PSNR on motion at 12 Mbit/s with
// either); the encoder alone gains about a millisecond a frame from them,
// less than the run-to-run spread, so the cap stays at four.
// A larger picture than 1080p raises the cap with its pixels: four slices
// for each 1080p's worth. A 4K screen sent at a tablet's 2732 long edge (two
// 1080p's worth) on 15 cores, in bench/e2e/run --screen 3840x2160
// --long-edge 2732, two runs each: eight threads gave 38.2 ms latency (p95
// 73.9) against 46.0 (86.0) with four, for the same CPU a frame (35.4
// against 35.1 ms).
int FfmpegVideoEncoder::defaultThreads(int cores, int width, int height) {
  constexpr int64_t k1080p = int64_t{1920} * 1080;
  const int64_t pixels = int64_t{width} * height;
  const int cap = static_cast<int>(std::max<int64_t>(4, 4 * pixels / k1080p));
  return std::clamp(cores * 3 / 2, 1, cap);
}

std::unique_ptr<VideoEncoderFactory> FfmpegVideoEncoder::createFactory(const Tuning& tuning) {
  // Failures reach callers as status codes; the probe of absent hardware is not news.
  av_log_set_level(AV_LOG_FATAL);
  return std::make_unique<Factory>(tuning);
}

}  // namespace zyno
