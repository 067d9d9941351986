// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ScreenStreamer.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <string>
#include <utility>

#include "base/ThreadCheck.h"
#include "protocol/VideoPayload.h"

namespace zyno {
namespace {

Error streamerError(ScreenStreamer::ErrorCode code, std::string description) {
  return Error(ScreenStreamer::errorDomain, static_cast<int>(code), std::move(description));
}

double secondsSinceEpoch(TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Scales (w, h) so that the long side is at most `limit`, never enlarging.
// The long side lands exactly on the limit, so rounding cannot shave a pixel
// off it.
void fitLongSide(double& w, double& h, double limit) {
  const double longSide = std::max(w, h);
  if (longSide <= limit || longSide <= 0) return;
  if (w >= h) {
    h = h * limit / longSide;
    w = limit;
  } else {
    w = w * limit / longSide;
    h = limit;
  }
}

}  // namespace

std::shared_ptr<ScreenStreamer> ScreenStreamer::create(ScreenCapture& capture,
                                                       VideoEncoderFactory& encoders,
                                                       Displays& displays, SerialQueue& queue) {
  return std::shared_ptr<ScreenStreamer>(new ScreenStreamer(capture, encoders, displays, queue));
}

ScreenStreamer::ScreenStreamer(ScreenCapture& capture, VideoEncoderFactory& encoders,
                               Displays& displays, SerialQueue& queue)
    : capture_(capture), encoders_(encoders), displays_(displays), queue_(queue) {
  Published initial;
  initial.displayID = displays_.mainDisplayID();
  published_.set(initial);
}

ScreenStreamer::~ScreenStreamer() {
  // Only reached with something running when the owner skipped stop().
  if (stream_ && !queue_.isCurrent()) stream_->stop();
  if (session_) session_->completeAndInvalidate();
}

bool ScreenStreamer::usingHEVC() const { return published_.copy().usingHEVC; }
Size ScreenStreamer::outputSize() const { return published_.copy().outputSize; }
DisplayID ScreenStreamer::displayID() const { return published_.copy().displayID; }
StreamSettings ScreenStreamer::settings() const { return published_.copy().settings; }

const VideoRate& ScreenStreamer::rate() const {
  ZYNO_DCHECK_ON(queue_);
  return rate_;
}

bool ScreenStreamer::holdsFrame() const {
  ZYNO_DCHECK_ON(queue_);
  return heldBuffer_ != nullptr;
}

StreamSettings ScreenStreamer::effectiveSettings(const StreamSettings& requested) {
  StreamSettings s = requested;
  // An earlier client's "best" preset asked for more than most links carry.
  if (s == StreamSettings{2560, 60, 24}) s = StreamSettings{1920, 60, 12};
  s.fps = std::clamp(s.fps, minimumFps, maximumFps);
  return s;
}

Size ScreenStreamer::outputSize(Size display, int64_t maxLongEdge) {
  double w = display.width;
  double h = display.height;
  if (maxLongEdge > 0) fitLongSide(w, h, static_cast<double>(maxLongEdge));
  fitLongSide(w, h, static_cast<double>(largestOutputEdge));
  return Size{std::floor(w / 2) * 2, std::floor(h / 2) * 2};
}

int64_t ScreenStreamer::backlogThreshold(int64_t bitrate) {
  if (bitrate < 2'560'000) return 16'000;
  return std::min<int64_t>(bitrate / 160, 128'000);
}

CaptureConfig ScreenStreamer::captureConfig(DisplayID id, Size output,
                                            const StreamSettings& effective, bool showsCursor) {
  CaptureConfig config;
  config.displayID = id;
  config.width = static_cast<int>(output.width);
  config.height = static_cast<int>(output.height);
  config.minimumFrameInterval =
      effective.fps < 2 ? seconds(1) : seconds(1.0 / static_cast<double>(effective.fps));
  config.queueDepth = 4;
  config.showsCursor = showsCursor;
  return config;
}

void ScreenStreamer::runOnQueueAndWait(const std::function<void()>& work) {
  if (queue_.isCurrent()) {
    work();
    return;
  }
  // The promise lives in the posted function: if the queue drops it unrun
  // (shut down), the future reports a broken promise instead of hanging.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  queue_.post([&work, done] {
    work();
    done->set_value();
  });
  try {
    finished.get();
  } catch (const std::future_error&) {
  }
}

template <typename F>
void ScreenStreamer::publish(uint64_t attempt, F&& change) {
  std::lock_guard lock(lifecycle_);
  if (!isCurrent(attempt)) return;
  published_.withLock([&](Published& p) { change(p); });
}

uint64_t ScreenStreamer::retire() {
  std::unique_ptr<CaptureStream> old;
  uint64_t attempt;
  {
    std::lock_guard lock(lifecycle_);
    attempt = generation_.load() + 1;
    generation_.store(attempt);
    old = std::move(stream_);
  }
  if (old) old->stop();
  old.reset();
  std::unique_ptr<VideoEncoder> encoder;
  runOnQueueAndWait([&] {
    // A later start or stop already cleared what came before it, and what is
    // here now belongs to that later call.
    if (!isCurrent(attempt)) return;
    retry_.cancel();
    retry_ = {};
    heldBuffer_.reset();
    lastEncoded_.reset();
    encoder = std::move(session_);
    // Its last frames still go out; they were captured for this client.
    if (encoder) encoder->completeAndInvalidate();
  });
  return attempt;
}

void ScreenStreamer::stop() { retire(); }

void ScreenStreamer::start(DisplayID requested, const StreamSettings& given) {
  const uint64_t attempt = retire();
  const StreamSettings effective = effectiveSettings(given);
  publish(attempt, [&](Published& p) { p.settings = effective; });

  const std::vector<CaptureDisplay> content = capture_.shareableDisplays();
  if (content.empty()) throw streamerError(ErrorCode::noDisplay, "No display to capture");
  auto chosen = std::find_if(content.begin(), content.end(),
                             [&](const CaptureDisplay& d) { return d.id == requested; });
  const CaptureDisplay display = chosen != content.end() ? *chosen : content.front();
  const Size pixels =
      displays_.modePixelSize(display.id)
          .value_or(Size{static_cast<double>(display.width), static_cast<double>(display.height)});
  const Size size = outputSize(pixels, effective.maxLongEdge);
  publish(attempt, [&](Published& p) {
    p.displayID = display.id;
    p.outputSize = size;
  });

  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  std::unique_ptr<CaptureStream> stream = capture_.createStream(
      captureConfig(display.id, size, effective, showsCursor.load()), queue_,
      [weak, attempt](FrameRef frame) {
        if (auto self = weak.lock()) self->captureOutput(std::move(frame), attempt);
      },
      [weak, attempt](std::optional<Error> error) {
        auto self = weak.lock();
        if (!self) return;
        ZYNO_DCHECK_ON(self->queue_);
        if (self->isCurrent(attempt) && self->onStop) self->onStop(std::move(error));
      });
  if (!stream) {
    throw streamerError(ErrorCode::captureNotCreated, "Could not create the screen capture");
  }

  makeEncoder(attempt, static_cast<int>(size.width), static_cast<int>(size.height), effective);
  state_.withLock([](State& s) { s.forceKeyframe = true; });

  try {
    stream->start();
  } catch (...) {
    stream->stop();
    throw;
  }
  {
    std::lock_guard lock(lifecycle_);
    if (isCurrent(attempt)) {
      stream_ = std::move(stream);
      return;
    }
  }
  // A later start or stop took over while this one ran.
  stream->stop();
}

void ScreenStreamer::makeEncoder(uint64_t attempt, int width, int height,
                                 const StreamSettings& effective) {
  const int64_t mbps = std::clamp<int64_t>(effective.bitrateMbps, 1, 60);
  const int64_t ceiling = mbps * 1'000'000;

  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  auto output = [weak](int status, std::optional<EncodedSample> sample) {
    if (status != 0 || !sample) return;
    if (auto self = weak.lock()) self->emit(std::move(*sample));
  };
  EncoderConfig config;
  config.width = width;
  config.height = height;
  config.averageBitrate = ceiling;
  config.expectedFrameRate = static_cast<int>(effective.fps);
  config.maxKeyframeInterval = seconds(30);

  std::unique_ptr<VideoEncoder> encoder;
  bool hevc = false;
  if (preferHEVC.load()) {
    config.codec = VideoCodec::hevc;
    config.requireHardware = true;
    try {
      encoder = encoders_.create(config, output);
    } catch (const Error&) {
      // No hardware HEVC: H.264 serves every client.
    }
    hevc = encoder != nullptr;
  }
  if (!encoder) {
    config.codec = VideoCodec::h264;
    config.requireHardware = false;
    int status = 0;
    try {
      encoder = encoders_.create(config, output);
    } catch (const Error& e) {
      status = e.code;
    }
    if (!encoder) {
      throw Error(errorDomain, status,
                  "Could not start the video encoder (" + std::to_string(status) + ")");
    }
  }
  const int64_t start = hevc ? mbps * 700'000 : ceiling;
  encoder->setAverageBitrate(start);

  runOnQueueAndWait([&] {
    if (!isCurrent(attempt)) return;
    published_.withLock([&](Published& p) { p.usingHEVC = hevc; });
    rate_ = VideoRate(start);
    session_ = std::move(encoder);
  });
  // Overtaken by a later start or stop: this encoder never runs.
  if (encoder) encoder->completeAndInvalidate();
}

void ScreenStreamer::captureOutput(FrameRef frame, uint64_t attempt) {
  ZYNO_DCHECK_ON(queue_);
  if (!frame || !isCurrent(attempt)) return;
  const bool replaced = heldBuffer_ != nullptr;
  if (rate_.record(replaced, secondsSinceEpoch(queue_.now())) && session_) {
    session_->setAverageBitrate(rate_.bitrate);
  }
  heldBuffer_ = std::move(frame);
  flushHeld();
}

void ScreenStreamer::flushHeld() {
  ZYNO_DCHECK_ON(queue_);
  if (!heldBuffer_ || !session_) return;
  const int64_t threshold = backlogThreshold(rate_.bitrate);
  if (!isBackedUp || !isBackedUp(threshold)) {
    retry_.cancel();
    retry_ = {};
    FrameRef frame = std::move(heldBuffer_);
    heldBuffer_.reset();
    lastEncoded_ = frame;
    encode(frame);
    return;
  }
  if (retry_) return;
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  retry_ = queue_.postAfter(retryDelay, [weak] {
    if (auto self = weak.lock()) {
      self->retry_ = {};
      self->flushHeld();
    }
  });
}

void ScreenStreamer::encode(const FrameRef& frame) {
  ZYNO_DCHECK_ON(queue_);
  if (!session_) return;
  const bool force =
      state_.withLock([](State& s) { return std::exchange(s.forceKeyframe, false); });
  session_->encode(frame, queue_.now(), force);
}

void ScreenStreamer::emit(EncodedSample sample) {
  if (sample.data.empty()) return;
  const bool keyFrame = sample.isSync;
  if (keyFrame && sample.format) {
    const bool hevc = sample.format->codec == "hvc1";
    Bytes config = VideoPayload::encodeParameterSets(sample.format->parameterSets);
    if (onConfig) onConfig(std::move(config), hevc);
  }
  Bytes payload = VideoPayload::encodeFrame(keyFrame, sample.data);
  const auto length = static_cast<int64_t>(payload.size());
  state_.withLock([&](State& s) {
    s.framesSent += 1;
    s.bytesSent += length;
  });
  if (onFrame) onFrame(std::move(payload));
}

void ScreenStreamer::resumeSending() {
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  queue_.post([weak] {
    if (auto self = weak.lock()) self->flushHeld();
  });
}

void ScreenStreamer::frameAcknowledged(double seconds, int64_t bytes) {
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  queue_.post([weak, seconds, bytes] {
    if (auto self = weak.lock()) self->rate_.recordAck(seconds, bytes);
  });
}

void ScreenStreamer::requestKeyframe() {
  state_.withLock([](State& s) { s.forceKeyframe = true; });
  std::weak_ptr<ScreenStreamer> weak = weak_from_this();
  queue_.post([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (!self->heldBuffer_) self->heldBuffer_ = self->lastEncoded_;
    self->flushHeld();
  });
}

ScreenStreamer::Statistics ScreenStreamer::takeStatistics() {
  return state_.withLock([](State& s) {
    Statistics taken{s.framesSent, s.bytesSent};
    s.framesSent = 0;
    s.bytesSent = 0;
    return taken;
  });
}

}  // namespace zyno
