// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrCaptureStream.h"

#include <libyuv.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/Error.h"
#include "base/ThreadCheck.h"
#include "platform/FrameHandOver.h"
#include "platform/FramePacer.h"
#include "platform/FramePool.h"
#include "platform/FrameScaler.h"
#include "platform/PixelLayout.h"
#include "platform/linux/EventFd.h"
#include "platform/linux/wlroots/WaylandSupport.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace zyno {

namespace {

// What the compositor said about the frame in progress.
struct FrameState {
  bool haveShm = false;
  uint32_t format = 0;
  int width = 0;
  int height = 0;
  int64_t stride = 0;      // as sent, so a huge one is not taken for a small one
  bool described = false;  // buffer_done (or, before version 3, the buffer event)
  bool yInverted = false;
  bool ready = false;
  bool failed = false;
};

struct FrameListeners {
  static FrameState& of(void* data) { return *static_cast<FrameState*>(data); }
  static void buffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
                     uint32_t height, uint32_t stride) {
    FrameState& s = of(data);
    s.haveShm = true;
    s.format = format;
    s.width = static_cast<int>(width);
    s.height = static_cast<int>(height);
    s.stride = stride;
  }
  static void flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    of(data).yInverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  }
  static void ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    of(data).ready = true;
  }
  static void failed(void* data, zwlr_screencopy_frame_v1*) { of(data).failed = true; }
  static void damage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void dmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
  static void bufferDone(void* data, zwlr_screencopy_frame_v1*) { of(data).described = true; }
  static constexpr zwlr_screencopy_frame_v1_listener listener = {buffer, flags,  ready,     failed,
                                                                 damage, dmabuf, bufferDone};
};

// The shared-memory buffer the compositor copies into, kept while the
// frames keep their format and size.
struct ShmBuffer {
  ShmBuffer(wl_shm* shm, const FrameState& frame)
      : memory(static_cast<size_t>(frame.stride) * frame.height),
        format(frame.format),
        width(frame.width),
        height(frame.height),
        stride(static_cast<int>(frame.stride)) {
    wl_shm_pool* pool = wl_shm_create_pool(shm, memory.fd(), static_cast<int32_t>(memory.size()));
    buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
    wl_shm_pool_destroy(pool);
  }
  ~ShmBuffer() { wl_buffer_destroy(buffer); }
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  bool fits(const FrameState& frame) const {
    return frame.format == format && frame.width == width && frame.height == height &&
           frame.stride == stride;
  }

  wayland::SharedMemory memory;
  uint32_t format;
  int width;
  int height;
  int stride;
  wl_buffer* buffer = nullptr;
};

bool isBgra(uint32_t format) {
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}
bool isRgba(uint32_t format) {
  return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

class Stream final : public CaptureStream {
 public:
  Stream(const std::string& socket, const CaptureConfig& config, SerialQueue& queue,
         std::function<void(FrameRef)> onFrame, std::function<void(std::optional<Error>)> onStop)
      : socket_(socket),
        config_(config),
        handOver_(queue, std::move(onFrame), std::move(onStop), [this] { wake_.notify(); }),
        pacer_(queue, config.minimumFrameInterval),
        pool_(config.width, config.height, std::max(config.queueDepth, 1) + 2) {}

  // stop() closed the hand-over, so no wake-up can reach `wake_` any more.
  ~Stream() override { stop(); }

  void start() override {
    std::lock_guard lock(controlMutex_);
    if (thread_.joinable() || stopped_) {
      throw captureError(CaptureError::alreadyStarted, "capture stream already used");
    }
    display_ = wayland::connect(socket_);
    globals_ = std::make_unique<wayland::Globals>(display_.get());
    if (!globals_->screencopy() || !globals_->shm()) {
      throw wayland::error(wayland::WaylandError::noScreencopy,
                           "the compositor offers no wlr-screencopy with shared memory");
    }
    auto output = globals_->output(config_.displayID);
    if (!output) {
      throw captureError(CaptureError::displayGone, "The display to capture does not exist");
    }
    width_ = output->pixelWidth;
    height_ = output->pixelHeight;
    thread_ = std::thread([this] { run(); });
  }

  void stop() override {
    // The capture thread only posts; a stop from it would wait for itself.
    ZYNO_DCHECK_NOT_OWNED(captureThread_);
    std::lock_guard lock(controlMutex_);
    stopped_ = true;
    if (thread_.joinable()) {
      quit_.store(true);
      wake_.notify();
      thread_.join();
    }
    handOver_.close();
    shm_.reset();
    globals_.reset();
    display_.reset();
  }

 private:
  // The capture thread: wait for the consumer and the frame interval, copy
  // the output (at once the first time, then when damaged), deliver; until
  // stop() or a failure. `wake_` tells it that stop() wants it to end or
  // that the queue took the waiting frame up, so the next copy is made while
  // the consumer encodes that one.
  void run() {
    captureThread_.claim();
    loop();
    captureThread_.release();
  }

  void loop() {
    ZYNO_DCHECK_OWNED(captureThread_);
    bool copyNow = true;  // the first frame shows the screen as it is
    while (!quit_.load()) {
      // The frame begins here, before the copy that may wait for the
      // compositor's next picture.
      if (!waitUntilDue()) return;
      auto buffer = pool_.acquire();
      if (!buffer) {
        pacer_.deferred();  // every buffer is still held downstream
        continue;
      }
      std::optional<Error> failure;
      const bool copied = copyFrame(copyNow, failure);
      if (failure) {
        handOver_.end(std::move(*failure));
        return;
      }
      if (!copied) return;  // stopped while waiting
      copyNow = !damageCopies();
      // The next copy is always asked for: with damage it waits for a change
      // by itself.
      pacer_.changed();
      convert(**buffer);
      handOver_.deliver(FrameRef(std::move(*buffer)));
    }
  }

  // Waits until the pacer lets a frame begin. False when the stream is
  // stopping.
  bool waitUntilDue() {
    ZYNO_DCHECK_OWNED(captureThread_);
    for (;;) {
      if (quit_.load()) return false;
      const bool waiting = handOver_.waiting();
      if (pacer_.begin(waiting)) return true;
      int timeoutMs = -1;
      if (const auto wait = pacer_.wait(waiting)) {
        timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
      }
      pollfd fd{wake_.fd(), POLLIN, 0};
      if (::poll(&fd, 1, timeoutMs) < 0 && errno != EINTR) return false;
      if (fd.revents & POLLIN) wake_.drain();
    }
  }

  // Copies one frame into the shared buffer, at once or once the output has
  // changed. False with no failure when the
  // stream is stopping.
  bool copyFrame(bool copyNow, std::optional<Error>& failure) {
    ZYNO_DCHECK_OWNED(captureThread_);
    wl_output* output = globals_->outputProxy(config_.displayID);
    if (!output) {
      failure = captureError(CaptureError::displayGone, "The captured display was removed");
      return false;
    }
    FrameState state;
    zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(
        globals_->screencopy(), config_.showsCursor ? 1 : 0, output);
    zwlr_screencopy_frame_v1_add_listener(frame, &FrameListeners::listener, &state);
    bool requested = false;
    bool stopping = false;
    while (!state.ready && !state.failed) {
      const auto woke = wayland::waitAndDispatch(display_.get(), wake_.fd(), std::nullopt);
      if (woke == wayland::Wait::lost) {
        failure =
            captureError(CaptureError::connectionLost, "The connection to the compositor was lost");
        break;
      }
      if (woke == wayland::Wait::wake) wake_.drain();
      if (quit_.load()) {
        stopping = true;
        break;
      }
      if (!globals_->outputProxy(config_.displayID)) {
        failure = captureError(CaptureError::displayGone, "The captured display was removed");
        break;
      }
      // Before version 3 the buffer event is all the compositor says.
      const bool described =
          state.described || (globals_->screencopyVersion() < 3 && state.haveShm);
      if (requested || !described) continue;
      if (!state.haveShm) {
        failure = captureError(CaptureError::noSharedImage,
                               "The compositor offers no shared-memory buffer for the display");
        break;
      }
      if (state.width != width_ || state.height != height_) {
        failure = captureError(CaptureError::displayResized, "The captured display changed size");
        break;
      }
      if (!isBgra(state.format) && !isRgba(state.format)) {
        failure = captureError(CaptureError::unsupportedPixels,
                               "The compositor's pixels are not 32-bit RGB");
        break;
      }
      // The compositor picks the stride; one shorter than a row would have
      // the conversion read past the buffer made for it.
      if (!PixelLayout::extent(state.width, state.height, state.stride)) {
        failure = captureError(CaptureError::unsupportedPixels,
                               "The compositor's buffer layout does not fit the display's size");
        break;
      }
      if (!shm_ || !shm_->fits(state)) {
        shm_.reset();
        shm_ = std::make_unique<ShmBuffer>(globals_->shm(), state);
      }
      // A still screen: wait for the compositor to see a change.
      if (copyNow || !damageCopies()) {
        zwlr_screencopy_frame_v1_copy(frame, shm_->buffer);
      } else {
        zwlr_screencopy_frame_v1_copy_with_damage(frame, shm_->buffer);
      }
      requested = true;
    }
    zwlr_screencopy_frame_v1_destroy(frame);
    wl_display_flush(display_.get());
    if (failure || stopping) return false;
    if (state.failed) {
      const auto now = globals_->output(config_.displayID);
      if (!globals_->outputProxy(config_.displayID)) {
        failure = captureError(CaptureError::displayGone, "The captured display was removed");
      } else if (now && (now->pixelWidth != width_ || now->pixelHeight != height_)) {
        failure = captureError(CaptureError::displayResized, "The captured display changed size");
      } else {
        failure = captureError(CaptureError::readFailed, "Copying the screen failed");
      }
      return false;
    }
    yInverted_ = state.yInverted;
    return true;
  }

  bool damageCopies() const { return globals_->screencopyVersion() >= 2; }

  // Upright BGRA at the output size, scaled where the output size differs,
  // then I420.
  void convert(const PixelBuffer& out) {
    const uint8_t* pixels = shm_->memory.data();
    int stride = shm_->stride;
    if (yInverted_ || isRgba(shm_->format)) {
      upright_.resize(static_cast<size_t>(width_) * height_ * 4);
      // A negative height makes libyuv read the rows bottom up.
      const int rows = yInverted_ ? -height_ : height_;
      if (isRgba(shm_->format)) {
        libyuv::ABGRToARGB(pixels, stride, upright_.data(), width_ * 4, width_, rows);
      } else {
        libyuv::ARGBCopy(pixels, stride, upright_.data(), width_ * 4, width_, rows);
      }
      pixels = upright_.data();
      stride = width_ * 4;
    }
    scaler_.toI420(pixels, stride, width_, height_, out);
  }

  const std::string socket_;
  const CaptureConfig config_;
  const EventFd wake_;
  std::atomic<bool> quit_{false};
  FrameHandOver handOver_;
  FramePacer pacer_;  // the thread's
  FramePool pool_;

  std::mutex controlMutex_;
  bool stopped_ = false;
  std::thread thread_;
  OwnedThread captureThread_{"zyno.wlr-capture"};

  // Made by start() before the thread exists, then used only by the thread.
  wayland::DisplayPtr display_;
  std::unique_ptr<wayland::Globals> globals_;
  int width_ = 0;  // the output's size when the stream started
  int height_ = 0;
  std::unique_ptr<ShmBuffer> shm_;
  bool yInverted_ = false;
  std::vector<uint8_t> upright_;
  FrameScaler scaler_;
};

}  // namespace

std::unique_ptr<CaptureStream> makeWlrCaptureStream(
    const std::string& socket, const CaptureConfig& config, SerialQueue& queue,
    std::function<void(FrameRef)> onFrame, std::function<void(std::optional<Error>)> onStop) {
  return std::make_unique<Stream>(socket, config, queue, std::move(onFrame), std::move(onStop));
}

}  // namespace zyno
