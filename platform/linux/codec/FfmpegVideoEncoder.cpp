#include "platform/linux/codec/FfmpegVideoEncoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>

#include <thread>

#include "base/Error.h"
#include "platform/AnnexB.h"
#include "platform/linux/codec/FfmpegSupport.h"

namespace zyno {

namespace {

constexpr const char* kDomain = "ffmpeg";
// Chosen by measurement on 2 cores at 1080p (bench/FramePathBench.cpp):
// the fastest preset, with 8x8 transforms turned back on so the stream is
// High profile.
constexpr const char* kX264Preset = "ultrafast";
constexpr const char* kX264Params = "8x8dct=1:sliced-threads=1:repeat-headers=1:aud=0";
constexpr auto kProbeTimeLimit = std::chrono::seconds(3);

// Slice threads for the encoder. libx264 on its own takes one and a half per
// core, which on a large machine cuts a 1080p frame into twenty slices: a
// little less wall time per frame for much more CPU (measured with
// bench/FramePathBench on 13 cores: 7.8 ms wall and 20 ms CPU per frame
// against 8.6 ms and 15.4 ms with 4). Beyond 4 slices there is little to win.
int encoderThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cores * 3 / 2, 1, 4);
}

// Frame rates outside this range are not a sensible encoder time base.
int clampFrameRate(int fps) { return std::clamp(fps, 1, 240); }

void setOptions(AVCodecContext* ctx, const std::string& encoderName, VideoCodec codec) {
  if (encoderName == "libx264") {
    av_opt_set(ctx->priv_data, "preset", kX264Preset, 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "high", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    av_opt_set(ctx->priv_data, "x264-params", kX264Params, 0);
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

OpenResult openContext(const std::string& encoderName, VideoCodec codec, const EncoderConfig& config) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
  if (!encoder) return {nullptr, AVERROR_ENCODER_NOT_FOUND};
  ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(encoder));
  if (!ctx) return {nullptr, AVERROR(ENOMEM)};
  int fps = clampFrameRate(config.expectedFrameRate);
  ctx->width = config.width;
  ctx->height = config.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 1'000'000};
  ctx->framerate = AVRational{fps, 1};
  ctx->max_b_frames = 0;
  ctx->has_b_frames = 0;
  double keySeconds = std::chrono::duration<double>(config.maxKeyframeInterval).count();
  ctx->gop_size = std::max(1, static_cast<int>(std::min(keySeconds * fps, 1e6)));
  ctx->thread_count = encoderThreads();
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  setBitrate(ctx.get(), config.averageBitrate);
  setOptions(ctx.get(), encoderName, codec);
  int status = avcodec_open2(ctx.get(), encoder, nullptr);
  if (status < 0) return {nullptr, status};
  return {std::move(ctx), 0};
}

// Hardware encoders that open on this machine, found once. A driver that
// hangs is given up on after kProbeTimeLimit (its thread is left behind).
struct HardwareSupport {
  bool h264 = false;
  bool hevc = false;
};

const HardwareSupport& hardware() {
  static const HardwareSupport support = [] {
    struct Shared {
      std::mutex mutex;
      std::condition_variable done;
      bool finished = false;
      HardwareSupport result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared] {
      HardwareSupport found;
      EncoderConfig probe;
      probe.width = 256;
      probe.height = 256;
      found.h264 = openContext("h264_nvenc", VideoCodec::h264, probe).ctx != nullptr;
      found.hevc = openContext("hevc_nvenc", VideoCodec::hevc, probe).ctx != nullptr;
      std::lock_guard lock(shared->mutex);
      shared->result = found;
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, kProbeTimeLimit, [&] { return shared->finished; });
    return shared->finished ? shared->result : HardwareSupport{};
  }();
  return support;
}

// Lets the encoder read a captured picture in place: the AVFrame's buffer
// holds a reference to the pool buffer until FFmpeg lets go of it.
void releaseFrameRef(void* opaque, uint8_t*) { delete static_cast<FrameRef*>(opaque); }

class Encoder final : public VideoEncoder {
 public:
  Encoder(ffmpeg::CodecContextPtr ctx, VideoCodec codec, const EncoderConfig& config,
          EncoderOutput output)
      : ctx_(std::move(ctx)),
        codec_(codec),
        maxKeyframeInterval_(config.maxKeyframeInterval),
        output_(std::move(output)),
        frame_(av_frame_alloc()),
        packet_(av_packet_alloc()),
        bitrate_(ctx_->bit_rate),
        appliedBitrate_(ctx_->bit_rate) {
    if (!frame_ || !packet_) throw Error(kDomain, AVERROR(ENOMEM), "out of memory");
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
    int64_t pts = std::chrono::duration_cast<std::chrono::microseconds>(
                      presentationTime.time_since_epoch())
                      .count();
    if (havePts_ && pts <= lastPts_) pts = lastPts_ + 1;
    lastPts_ = pts;
    havePts_ = true;
    // Frames arrive only when the screen changes, so the key-frame limit is
    // a matter of time, not of frame count.
    bool key = forceKeyframe || !haveKeyframe_ || presentationTime - lastKeyframe_ >= maxKeyframeInterval_;

    AVFrame* f = frame_.get();
    av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = picture->width;
    f->height = picture->height;
    for (int i = 0; i < 3; ++i) {
      f->data[i] = picture->planes[i];
      f->linesize[i] = picture->strides[i];
    }
    f->buf[0] = av_buffer_create(picture->planes[0], 1, releaseFrameRef, new FrameRef(picture),
                                 AV_BUFFER_FLAG_READONLY);
    if (!f->buf[0]) {
      deliver(AVERROR(ENOMEM), std::nullopt);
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
  void drain() {
    for (;;) {
      int status = avcodec_receive_packet(ctx_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) {
        deliver(status, std::nullopt);
        return;
      }
      deliver(0, toSample(*packet_));
      av_packet_unref(packet_.get());
    }
  }

  EncodedSample toSample(const AVPacket& packet) {
    EncodedSample sample;
    sample.isSync = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    sample.data.reserve(static_cast<size_t>(packet.size) + 16);
    std::vector<std::pair<int, ByteView>> sets;
    for (ByteView nal : AnnexB::split(ByteView(packet.data, static_cast<size_t>(packet.size)))) {
      int rank = AnnexB::parameterSetRank(codec_, nal);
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
      sample.format = FormatDescription{codec_ == VideoCodec::hevc ? "hvc1" : "avc1", parameterSets_};
    }
    return sample;
  }

  void deliver(int status, std::optional<EncodedSample> sample) {
    if (output_) output_(status, std::move(sample));
  }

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
  std::vector<Bytes> parameterSets_;
};

class Factory final : public VideoEncoderFactory {
 public:
  std::unique_ptr<VideoEncoder> create(const EncoderConfig& config, EncoderOutput output) override {
    if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2) {
      throw Error(kDomain, AVERROR(EINVAL), "video size must be positive and even");
    }
    std::string name;
    if (config.codec == VideoCodec::hevc) {
      if (!hardware().hevc) {
        throw Error(kDomain, AVERROR_ENCODER_NOT_FOUND, "no hardware HEVC encoder on this machine");
      }
      name = "hevc_nvenc";
    } else if (hardware().h264) {
      name = "h264_nvenc";
    } else if (config.requireHardware) {
      throw Error(kDomain, AVERROR_ENCODER_NOT_FOUND, "no hardware H.264 encoder on this machine");
    } else {
      name = "libx264";
    }
    OpenResult opened = openContext(name, config.codec, config);
    if (!opened.ctx) {
      throw Error(kDomain, opened.status,
                  "cannot open the " + name + " encoder: " + ffmpeg::errorText(opened.status));
    }
    return std::make_unique<Encoder>(std::move(opened.ctx), config.codec, config, std::move(output));
  }
};

}  // namespace

std::unique_ptr<VideoEncoderFactory> FfmpegVideoEncoder::createFactory() {
  // Failures reach callers as status codes; the probe of absent hardware is not news.
  av_log_set_level(AV_LOG_FATAL);
  return std::make_unique<Factory>();
}

}  // namespace zyno
