// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One capture stream of X11ScreenCapture. Internal to platform/linux.
//
// Threads: start() and stop() may run on any thread, stop() also inside the
// stream's own callbacks. The X connection is read on a thread the stream
// owns, which only posts frames and the stop to `queue`; so no entry point
// belongs to a SerialQueue. The thread's own work checks that it runs there,
// and stop() that it does not (it waits for the thread).

#include <memory>
#include <string>

#include "platform/ScreenCapture.h"

namespace zyno {

std::unique_ptr<CaptureStream> makeX11CaptureStream(
    const std::string& displayName, bool allowDamage, const CaptureConfig& config,
    SerialQueue& queue, std::function<void(FrameRef)> onFrame,
    std::function<void(std::optional<Error>)> onStop);

}  // namespace zyno
