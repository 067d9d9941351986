// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/mutter/DirectScreenCapture.h"

namespace zyno::DirectScreenCapture {

namespace {

// Wraps another ScreenCapture so that reading the displays and starting a stream each block in the
// session's waitForGrant() first. Its result is not looked at: after a refusal or a timeout the
// inner call still runs and answers in its own way. Each wait has the whole limit to itself, so
// with 3000 ms a display read followed by a stream start can block for up to 6000 ms. stop() goes
// straight to the inner stream.
class WaitingStream final : public CaptureStream {
 public:
  WaitingStream(std::unique_ptr<CaptureStream> inner, std::shared_ptr<DirectSharingSession> session,
                std::chrono::milliseconds limit)
      : inner_(std::move(inner)), session_(std::move(session)), limit_(limit) {}
  void start() override {
    session_->waitForGrant(limit_);
    inner_->start();
  }
  void stop() override { inner_->stop(); }

 private:
  const std::unique_ptr<CaptureStream> inner_;
  const std::shared_ptr<DirectSharingSession> session_;
  const std::chrono::milliseconds limit_;
};

class Capture final : public ScreenCapture {
 public:
  Capture(std::shared_ptr<ScreenCapture> inner, std::shared_ptr<DirectSharingSession> session,
          std::chrono::milliseconds limit)
      : inner_(std::move(inner)), session_(std::move(session)), limit_(limit) {}

  // A stream's start asks for the displays first.
  std::vector<CaptureDisplay> shareableDisplays() override {
    session_->waitForGrant(limit_);
    return inner_->shareableDisplays();
  }
  std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) override {
    // Making a stream does not wait; only its start() does. The callbacks are handed to the inner
    // stream, so frames and stops reach the caller without passing through this layer.
    return std::make_unique<WaitingStream>(
        inner_->createStream(config, queue, std::move(onFrame), std::move(onStop)), session_,
        limit_);
  }

 private:
  const std::shared_ptr<ScreenCapture> inner_;
  const std::shared_ptr<DirectSharingSession> session_;
  const std::chrono::milliseconds limit_;
};

}  // namespace

std::shared_ptr<ScreenCapture> create(std::shared_ptr<ScreenCapture> inner,
                                      std::shared_ptr<DirectSharingSession> session,
                                      std::chrono::milliseconds limit) {
  return std::make_shared<Capture>(std::move(inner), std::move(session), limit);
}

}  // namespace zyno::DirectScreenCapture
