// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Capture of one display as a stream of complete frames. Frames are delivered
// only when something on the display changed (and at most once per minimum
// frame interval, counted from the start of one capture to the next); a still
// screen delivers nothing. A frame is captured as soon as the change arrives
// and the interval allows, while the consumer is still busy with the one
// before, but no more than one delivered frame waits on the queue: until the
// queue takes it up, the capture holds off, and the frame read after that
// shows the screen as it is then.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/SerialQueue.h"
#include "platform/Displays.h"
#include "platform/PixelBuffer.h"

namespace zyno {

// Why a capture could not start or ended by itself: the code of a
// zyno::Error of domain `captureErrorDomain`. A failed system call reports
// its errno under the domain "posix" instead, and a display that cannot be
// opened reports the backend's own error (X11: domain "X11"), so read a code
// only together with its domain (isCaptureError does both).
inline constexpr const char* captureErrorDomain = "capture";
enum class CaptureError : int {
  displayGone = 2,          // the display to capture does not exist, or went away
  displayResized = 3,       // the captured display changed size
  invalidSize = 4,          // the requested output size is not positive
  noSharedImage = 5,        // no shared-memory image could be made
  unsupportedPixels = 6,    // the screen's pixels are not 32-bit
  sharedMemoryRefused = 7,  // the display server cannot use the shared memory
  alreadyStarted = 8,       // start() on a stream started or stopped before
  noSharedMemory = 9,       // the display server offers no shared memory
  connectionLost = 10,      // the connection to the display server broke
  readFailed = 11,          // reading the screen failed
};
inline Error captureError(CaptureError code, std::string description) {
  return Error(captureErrorDomain, static_cast<int>(code), std::move(description));
}
inline bool isCaptureError(const Error& error, CaptureError code) {
  return error.domain == captureErrorDomain && error.code == static_cast<int>(code);
}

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
  int queueDepth = 4;  // frames a backend may keep in flight at most (X11 needs fewer)
  bool showsCursor = true;
  bool operator==(const CaptureConfig&) const = default;
};

// What every backend's createStream checks first.
inline void requirePositiveSize(const CaptureConfig& config) {
  if (config.width <= 0 || config.height <= 0) {
    throw captureError(CaptureError::invalidSize, "capture size must be positive");
  }
}

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Starts delivering frames; throws zyno::Error (CaptureError::displayGone
  // for a display that does not exist). Any thread.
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
  // `onStop` reports a capture that ended by itself, with the reason (for
  // example CaptureError::displayGone when the display went away).
  // Throws zyno::Error (CaptureError::invalidSize).
  virtual std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) = 0;
};

}  // namespace zyno
