#pragma once
// Capture of one display as a stream of complete frames. Frames are delivered
// only when something on the display changed (and at most once per minimum
// frame interval); a still screen delivers nothing.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/Error.h"
#include "base/SerialQueue.h"
#include "platform/Displays.h"
#include "platform/PixelBuffer.h"

namespace zyno {

// One display of the shareable content, at the size the capture reports.
struct CaptureDisplay {
  DisplayID id = 0;
  int width = 0;
  int height = 0;
  bool operator==(const CaptureDisplay&) const = default;
};

struct CaptureConfig {
  DisplayID displayID = 0;
  int width = 0;  // output size; the picture is scaled to fit
  int height = 0;
  Duration minimumFrameInterval = seconds(1.0 / 60);
  int queueDepth = 4;
  bool showsCursor = true;
  bool operator==(const CaptureConfig&) const = default;
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Starts delivering frames; throws zyno::Error. Any thread.
  virtual void start() = 0;
  // Stops; when it returns no frame or stop callback will arrive any more.
  // Idempotent; never fails. Any thread but the capture queue.
  virtual void stop() = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The displays that can be captured; throws when capture is not possible.
  // Any thread (may block briefly).
  virtual std::vector<CaptureDisplay> shareableDisplays() = 0;
  // Creates a stream, not yet started. `onFrame` and `onStop` run on `queue`;
  // `onStop` reports a capture that ended by itself (for example, the display
  // went away), with the reason. Throws zyno::Error.
  virtual std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) = 0;
};

}  // namespace zyno
