// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrScreenCapture.h"

#include <mutex>

#include "platform/linux/wlroots/WaylandSupport.h"
#include "platform/linux/wlroots/WlrCaptureStream.h"

namespace zyno {

namespace {

// Lists the compositor's outputs and makes capture streams. One connection, opened at construction
// and kept for the object's life, serves the listing; a stream is given the socket name instead,
// so it shares neither this connection nor its mutex. Construction throws when screencopy or
// shared memory is missing.
class WlrScreenCaptureImpl final : public ScreenCapture {
 public:
  explicit WlrScreenCaptureImpl(std::string socket)
      : socket_(std::move(socket)),
        display_(wayland::connect(socket_)),
        globals_(std::make_unique<wayland::Globals>(display_.get())) {
    if (!globals_->screencopy() || !globals_->shm()) {
      throw wayland::error(wayland::WaylandError::noScreencopy,
                           "the compositor offers no wlr-screencopy with shared memory");
    }
  }

  std::vector<CaptureDisplay> shareableDisplays() override {
    // Held through the round trip and the copying, so two callers cannot update and read the
    // output list at once.
    std::lock_guard lock(mutex_);
    // Outputs come and go: read what the compositor said since the last call.
    wl_display_roundtrip(display_.get());
    std::vector<CaptureDisplay> result;
    for (const auto& output : globals_->outputs()) {
      result.push_back({output.globalName, output.pixelWidth, output.pixelHeight});
    }
    return result;
  }

  std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) override {
    requirePositiveSize(config);
    return makeWlrCaptureStream(socket_, config, queue, std::move(onFrame), std::move(onStop));
  }

 private:
  const std::string socket_;
  std::mutex mutex_;
  // Order matters: the constructor builds this from socket_ and globals_ from this, and
  // destruction runs in reverse.
  wayland::DisplayPtr display_;
  std::unique_ptr<wayland::Globals> globals_;
};

}  // namespace

std::shared_ptr<ScreenCapture> WlrScreenCapture::create(const std::string& socket) {
  // Failures leave as exceptions from the constructor, so the result is never null.
  return std::make_shared<WlrScreenCaptureImpl>(socket);
}

}  // namespace zyno
