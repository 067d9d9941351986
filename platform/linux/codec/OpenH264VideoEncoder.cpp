// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/codec/OpenH264VideoEncoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "base/Error.h"
#include "platform/linux/codec/SampleBuilder.h"

namespace zyno {

namespace {

// Turns I420 pictures into H.264 samples through OpenH264, one at a time and with no queue in
// between. The factory checks the request, fills in the library's parameters, starts an encoder
// and passes its ownership to an Encoder. From then on encode() applies a changed bitrate, decides
// whether to ask for a key frame, gathers the NAL units that come back and hands them through
// SampleBuilder to the output callback before it returns. The wanted bitrate is atomic; the rest
// of the state is plain and belongs to the thread that calls encode().
constexpr const char* kDomain = "openh264";

struct EncoderDeleter {
  void operator()(ISVCEncoder* e) const {
    // The factory takes ownership before InitializeExt, so this also runs for an encoder that
    // failed to start.
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
  }
};
using EncoderPtr = std::unique_ptr<ISVCEncoder, EncoderDeleter>;

// The upper bound keeps the narrowing to int from overflowing: 3'000'000'000 becomes 200'000'000,
// and 50'000 or a negative rate becomes 100'000.
int clampBitrate(int64_t bitsPerSecond) {
  return static_cast<int>(std::clamp<int64_t>(bitsPerSecond, 100'000, 200'000'000));
}

class Encoder final : public VideoEncoder {
 public:
  Encoder(EncoderPtr encoder, const EncoderConfig& config, EncoderOutput output)
      : encoder_(std::move(encoder)),
        width_(config.width),
        height_(config.height),
        maxKeyframeInterval_(config.maxKeyframeInterval),
        output_(std::move(output)),
        bitrate_(config.averageBitrate),
        appliedBitrate_(config.averageBitrate) {}

  void encode(const FrameRef& picture, TimePoint presentationTime, bool forceKeyframe) override {
    if (invalid_) return;
    if (!picture || picture->width != width_ || picture->height != height_) {
      deliver(cmUnsupportedData, std::nullopt);
      return;
    }
    const int64_t wanted = bitrate_.load();
    // appliedBitrate_ holds the request as it came, not the clamped rate, so one outside the range
    // is passed on once and not again for every picture.
    if (wanted != appliedBitrate_) {
      SBitrateInfo rate{SPATIAL_LAYER_ALL, clampBitrate(wanted)};
      encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &rate);
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &rate);
      appliedBitrate_ = wanted;
    }
    // Frames arrive only when the screen changes, so the key-frame limit is
    // a matter of time, not of frame count.
    const bool key =
        forceKeyframe || !haveKeyframe_ || presentationTime - lastKeyframe_ >= maxKeyframeInterval_;
    // The first frame is an IDR by itself; a request before it would stay
    // pending and make the second one an IDR too.
    if (key && haveKeyframe_) encoder_->ForceIntraFrame(true);

    SSourcePicture source{};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = width_;
    source.iPicHeight = height_;
    for (int i = 0; i < 3; ++i) {
      source.iStride[i] = picture->strides[i];
      // OpenH264 only reads the planes.
      source.pData[i] = const_cast<unsigned char*>(picture->planes[i]);
    }
    source.uiTimeStamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(presentationTime.time_since_epoch())
            .count();
    SFrameBSInfo info{};
    const int status = encoder_->EncodeFrame(&source, &info);
    if (status != cmResultSuccess) {
      deliver(status, std::nullopt);
      return;
    }
    // The output is not called for such a frame. lastKeyframe_ stays as it was, so a key frame due
    // by time is asked for again with the next picture.
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return;
    accessUnit_.clear();
    // The NAL units of a layer lie back to back in pBsBuf, so the sum of their lengths is the
    // layer's size: lengths of 20, 10 and 300 are copied as one block of 330 bytes. Parameter sets
    // come in layers of their own, so the access unit needs them all.
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
      const SLayerBSInfo& l = info.sLayerInfo[layer];
      size_t size = 0;
      for (int n = 0; n < l.iNalCount; ++n) size += static_cast<size_t>(l.pNalLengthInByte[n]);
      accessUnit_.insert(accessUnit_.end(), l.pBsBuf, l.pBsBuf + size);
    }
    // Goes by what the encoder made, not by key: an IDR it chose by itself restarts the key-frame
    // interval too.
    const bool sync = info.eFrameType == videoFrameTypeIDR;
    if (sync) {
      lastKeyframe_ = presentationTime;
      haveKeyframe_ = true;
    }
    deliver(0, samples_.build(ByteView(accessUnit_.data(), accessUnit_.size()), sync));
  }

  // Only notes the wish. The next encode() passes it to the library, which keeps calls into the
  // encoder on one thread.
  void setAverageBitrate(int64_t bitsPerSecond) override { bitrate_.store(bitsPerSecond); }

  // Nothing is held back: every encode delivers its frame.
  void completeAndInvalidate() override { invalid_ = true; }

 private:
  void deliver(int status, std::optional<EncodedSample> sample) {
    if (output_) output_(status, std::move(sample));
  }

  EncoderPtr encoder_;
  int width_;
  int height_;
  Duration maxKeyframeInterval_;
  EncoderOutput output_;
  std::atomic<int64_t> bitrate_;
  int64_t appliedBitrate_;
  bool invalid_ = false;
  bool haveKeyframe_ = false;
  TimePoint lastKeyframe_{};
  // Kept between pictures for its capacity, so that a typical frame needs no new allocation.
  Bytes accessUnit_;
  SampleBuilder samples_{VideoCodec::h264};
};

class Factory final : public VideoEncoderFactory {
 public:
  explicit Factory(int threads) : threads_(threads) {}

  std::unique_ptr<VideoEncoder> create(const EncoderConfig& config, EncoderOutput output) override {
    if (config.codec != VideoCodec::h264 || config.requireHardware) {
      throw Error(kDomain, cmUnsupportedData, "OpenH264 makes H.264 in software only");
    }
    if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2) {
      throw Error(kDomain, cmInitParaError, "video size must be positive and even");
    }
    ISVCEncoder* raw = nullptr;
    if (WelsCreateSVCEncoder(&raw) != 0 || !raw) {
      throw Error(kDomain, cmMallocMemeError, "cannot create the OpenH264 encoder");
    }
    EncoderPtr encoder(raw);
    SEncParamExt p;
    // Must come before the assignments below: it fills the whole structure, which starts out
    // uninitialized, and would overwrite them.
    encoder->GetDefaultParams(&p);
    const float fps = static_cast<float>(std::clamp(config.expectedFrameRate, 1, 240));
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = config.width;
    p.iPicHeight = config.height;
    p.iTargetBitrate = clampBitrate(config.averageBitrate);
    p.iMaxBitrate = p.iTargetBitrate;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = fps;
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.uiIntraPeriod = 0;  // key frames only when asked and by time, as above
    // Parameter sets that keep their ids: the client holds the first ones.
    p.eSpsPpsIdStrategy = CONSTANT_ID;

    // Pictures come only when the screen changes, so a skipped one might have no successor to
    // bring the viewer up to date.
    p.bEnableFrameSkip = false;
    // A changed screen is no reason for a costly IDR: key frames come when
    // asked. (The screen-content mode still makes one when the whole
    // picture changes.)
    p.bEnableSceneChangeDetect = false;
    // Zero would let the library pick the number of threads, hence the floor of one. Threads work
    // on separate slices, so the slice count below matches: 4 threads get 4 slices, while 0 or 1
    // gives a single slice.
    p.iMultipleThreadIdc = static_cast<unsigned short>(std::max(threads_, 1));
    p.iComplexityMode = LOW_COMPLEXITY;
    SSpatialLayerConfig& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = config.width;
    layer.iVideoHeight = config.height;
    layer.fFrameRate = fps;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = p.iMaxBitrate;
    layer.sSliceArgument.uiSliceMode = threads_ > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(std::max(threads_, 1));
    // The converter's BT.709 at limited range.
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = VF_UNDEF;
    layer.bFullRange = false;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = CP_BT709;
    layer.uiTransferCharacteristics = TRC_BT709;
    layer.uiColorMatrix = CM_BT709;
    if (int status = encoder->InitializeExt(&p); status != cmResultSuccess) {
      throw Error(kDomain, status, "cannot start the OpenH264 encoder");
    }
    // Set after InitializeExt, as the encoder refuses this option until it is initialized.
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return std::make_unique<Encoder>(std::move(encoder), config, std::move(output));
  }

 private:
  int threads_;
};

}  // namespace

std::unique_ptr<VideoEncoderFactory> OpenH264VideoEncoder::createFactory(int threads) {
  return std::make_unique<Factory>(threads);
}

}  // namespace zyno
