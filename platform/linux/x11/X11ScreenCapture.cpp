// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11ScreenCapture.h"

#include <mutex>

#include "base/Error.h"
#include "platform/linux/x11/X11CaptureStream.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

// Lists the monitors of an X server for capture and makes the streams that capture them. Its own
// connection serves only the listing, under the mutex; createStream hands on the display name
// instead of the connection, so it takes no lock. The connection opens in the constructor, so a
// display that cannot be opened makes create() throw.
class X11ScreenCaptureImpl final : public ScreenCapture {
 public:
  X11ScreenCaptureImpl(std::string displayName, bool allowDamage)
      : displayName_(std::move(displayName)),
        allowDamage_(allowDamage),
        display_(x11::openDisplay(displayName_)) {}

  std::vector<CaptureDisplay> shareableDisplays() override {
    std::lock_guard lock(mutex_);
    std::vector<CaptureDisplay> result;
    for (auto& m : x11::monitors(display_.get())) {
      result.push_back({static_cast<DisplayID>(m.name), m.width, m.height});
    }
    return result;
  }

  std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) override {
    requirePositiveSize(config);
    return makeX11CaptureStream(displayName_, allowDamage_, config, queue, std::move(onFrame),
                                std::move(onStop));
  }

 private:
  // Must stay declared before display_: members initialise in declaration order, and display_
  // opens with this name after the constructor's parameter was moved from.
  std::string displayName_;
  bool allowDamage_;
  std::mutex mutex_;
  x11::DisplayPtr display_;
};

}  // namespace

std::shared_ptr<ScreenCapture> X11ScreenCapture::create(const std::string& displayName,
                                                        bool allowDamage) {
  return std::make_shared<X11ScreenCaptureImpl>(displayName, allowDamage);
}

}  // namespace zyno
