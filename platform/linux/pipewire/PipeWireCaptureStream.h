// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Capture from one PipeWire video node: the stream a screen-cast portal or a
// compositor opens for a monitor. Frames follow the rules of ScreenCapture.h;
// the portal's Portal* services make these streams.
//
// Threads: the stream owns a PipeWire thread loop that receives the buffers
// and only posts frames and the stop to `queue`. start() from any thread;
// stop() from any thread but the loop's, also from inside the callbacks
// posted to `queue`. After stop() returns no callback arrives. The loop's
// own work checks that it runs there, and stop() that it does not.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ScreenCapture.h"
#include "platform/linux/pipewire/PipeWireCursor.h"

namespace zyno {

// Where a stream's frames come from: a PipeWire remote and one node on it.
struct PipeWireSource {
  int remoteFd = -1;       // a connection to PipeWire (the portal's OpenPipeWireRemote), which
                           // the stream dup()s; -1: the user's own PipeWire daemon
  std::string remoteName;  // with remoteFd -1: a socket name or absolute path, "" = the default
                           // (PIPEWIRE_REMOTE, else pipewire-0 in the runtime folder)
  uint32_t nodeId = 0;
};

// A stream, not yet started. start() throws zyno::Error: connectionLost when
// the remote cannot be reached, displayGone when it has no node `nodeId`.
// onStop reports displayGone when the node goes away and connectionLost
// when the remote or the stream breaks. Throws invalidSize for an empty
// output size. The stream's cursor metadata goes to `cursor` as it arrives,
// when one is given.
std::unique_ptr<CaptureStream> makePipeWireCaptureStream(
    PipeWireSource source, const CaptureConfig& config, SerialQueue& queue,
    std::function<void(FrameRef)> onFrame, std::function<void(std::optional<Error>)> onStop,
    std::shared_ptr<PipeWireCursor> cursor = nullptr);

}  // namespace zyno
