#pragma once
// One capture stream of X11ScreenCapture. Internal to platform/linux.

#include <memory>
#include <string>

#include "platform/ScreenCapture.h"

namespace zyno {

std::unique_ptr<CaptureStream> makeX11CaptureStream(
    const std::string& displayName, bool allowDamage, const CaptureConfig& config,
    SerialQueue& queue, std::function<void(FrameRef)> onFrame,
    std::function<void(std::optional<Error>)> onStop);

}  // namespace zyno
