// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One capture stream of WlrScreenCapture. Internal to platform/linux/wlroots.
//
// Threads: start() and stop() may run on any thread, stop() also inside the
// stream's own callbacks. The connection is read on a thread the stream
// owns, which only posts frames and the stop to `queue`. The thread's own
// work checks that it runs there, and stop() that it does not (it waits for
// the thread).

#include <memory>
#include <string>

#include "platform/ScreenCapture.h"

namespace zyno {

std::unique_ptr<CaptureStream> makeWlrCaptureStream(
    const std::string& socket, const CaptureConfig& config, SerialQueue& queue,
    std::function<void(FrameRef)> onFrame, std::function<void(std::optional<Error>)> onStop);

}  // namespace zyno
