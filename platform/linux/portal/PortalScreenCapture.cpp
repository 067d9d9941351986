// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalScreenCapture.h"

#include <unistd.h>

#include <mutex>

#include "platform/linux/pipewire/PipeWireCaptureStream.h"
#include "platform/linux/portal/PortalDisplays.h"

namespace zyno {

namespace {

// Captures one granted screen. start() finds the stream for the configured display, opens a
// PipeWire connection for it and hands both to an inner stream, which delivers the frames. Three
// things can end the capture: stop(), the inner stream's own end, and the session observer. They
// meet at Control's stopped flag, and the first to set it decides whether onStop is called.
class PortalCaptureStream final : public CaptureStream {
 public:
  PortalCaptureStream(std::shared_ptr<PortalSession> session,
                      std::shared_ptr<PortalCursorSource> cursor, const CaptureConfig& config,
                      SerialQueue& queue, std::function<void(FrameRef)> onFrame,
                      std::function<void(std::optional<Error>)> onStop)
      : session_(std::move(session)),
        cursor_(std::move(cursor)),
        config_(config),
        queue_(queue),
        onFrame_(std::move(onFrame)),
        control_(std::make_shared<Control>()) {
    control_->onStop = std::move(onStop);
  }

  ~PortalCaptureStream() override { stop(); }

  void start() override {
    // Held until start() is done, so an end reported early on the queue waits in Control::end()
    // until inner and watch are both in place.
    std::lock_guard lock(control_->mutex);
    if (started_ || control_->stopped) {
      throw captureError(CaptureError::alreadyStarted, "the capture was started before");
    }
    // One snapshot serves both the display lookup and the grant number below, so the node and the
    // grant belong together.
    const PortalState state = session_->state();
    std::optional<PortalDisplays::Entry> entry;
    for (const auto& e : PortalDisplays::list(state)) {
      if (e.id == config_.displayID) entry = e;
    }
    if (!entry) throw captureError(CaptureError::displayGone, "the desktop shares no such screen");
    // The descriptor belongs to this function, which closes it on success and on failure; the
    // inner stream can count on it only until its start() returns.
    const int fd = session_->openPipeWireRemote();
    if (fd < 0) {
      throw captureError(CaptureError::connectionLost,
                         "the desktop portal gave no PipeWire connection");
    }
    try {
      // Only the inner stream holds the cursor, so its end is the cursor's.
      control_->inner = makePipeWireCaptureStream(
          PipeWireSource{fd, "", entry->nodeId}, config_, queue_, onFrame_,
          [control = control_](std::optional<Error> error) { control->end(std::move(error)); },
          cursor_ ? cursor_->follow(entry->bounds) : nullptr);
      control_->inner->start();
    } catch (...) {
      ::close(fd);
      control_->inner.reset();
      throw;
    }
    ::close(fd);
    // Set only on success, so a start() that threw may be tried again, while a stopped stream
    // cannot be started any more.
    started_ = true;
    // A session that ends, or a new grant, takes this stream's node away.
    const uint64_t grant = state.grant;
    // The observer is told the present state first, so a session that ended or was granted anew
    // since the snapshot is noticed too. With a snapshot of grant 3, a state with grant 4 ends
    // this stream.
    control_->watch = session_->observe(queue_, [control = control_, grant](const PortalState& s) {
      if (s.phase == PortalPhase::granted && s.grant == grant) return;
      control->end(captureError(CaptureError::displayGone, "the desktop ended screen sharing"));
    });
  }

  void stop() override {
    std::unique_ptr<CaptureStream> inner;
    ObserverToken watch;
    {
      std::lock_guard lock(control_->mutex);
      control_->stopped = true;
      // Both are moved out under the lock but released after it, so a callback waiting in end()
      // can go on, sees stopped and returns. A second call, such as the destructor's, finds them
      // empty.
      inner = std::move(control_->inner);
      watch = std::move(control_->watch);
    }
    watch.reset();
    if (inner) inner->stop();
  }

 private:
  // What the callbacks on the queue share with the stream. The mutex is held
  // while onStop runs, so stop() returns only after it; it is recursive for
  // an onStop that stops the stream.
  struct Control {
    std::recursive_mutex mutex;
    bool stopped = false;
    std::unique_ptr<CaptureStream> inner;
    ObserverToken watch;
    std::function<void(std::optional<Error>)> onStop;

    // On the queue: reports the end once, unless stopped before.
    void end(std::optional<Error> error) {
      std::lock_guard lock(mutex);
      if (stopped) return;
      // Set before the inner stream is stopped and onStop is called, so a nested end() or stop()
      // on this thread does not report the end twice.
      stopped = true;
      auto stream = std::move(inner);
      watch.reset();
      if (stream) stream->stop();
      if (onStop) onStop(std::move(error));
    }
  };

  std::shared_ptr<PortalSession> session_;
  const std::shared_ptr<PortalCursorSource> cursor_;
  const CaptureConfig config_;
  SerialQueue& queue_;
  std::function<void(FrameRef)> onFrame_;
  std::shared_ptr<Control> control_;
  bool started_ = false;
};

class PortalScreenCaptureImpl final : public ScreenCapture {
 public:
  PortalScreenCaptureImpl(std::shared_ptr<PortalSession> session,
                          std::shared_ptr<PortalCursorSource> cursor)
      : session_(std::move(session)), cursor_(std::move(cursor)) {}

  std::vector<CaptureDisplay> shareableDisplays() override {
    const PortalState state = session_->state();
    // Without this check a missing grant would look like a desktop with no screens.
    if (!state.grantedScreen()) {
      throw Error("portal", 1, "the desktop has not granted screen sharing");
    }
    std::vector<CaptureDisplay> out;
    for (const auto& e : PortalDisplays::list(state)) {
      out.push_back({e.id, int(e.bounds.size.width), int(e.bounds.size.height)});
    }
    return out;
  }

  std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) override {
    requirePositiveSize(config);
    // The portal is not asked for a connection yet; that happens in the stream's start().
    return std::make_unique<PortalCaptureStream>(session_, cursor_, config, queue,
                                                 std::move(onFrame), std::move(onStop));
  }

 private:
  std::shared_ptr<PortalSession> session_;
  std::shared_ptr<PortalCursorSource> cursor_;
};

}  // namespace

std::shared_ptr<ScreenCapture> PortalScreenCapture::create(
    std::shared_ptr<PortalSession> session, std::shared_ptr<PortalCursorSource> cursor) {
  return std::make_shared<PortalScreenCaptureImpl>(std::move(session), std::move(cursor));
}

}  // namespace zyno
