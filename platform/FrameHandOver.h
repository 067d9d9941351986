// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hand-over of a capture stream's frames to its queue: at most one
// delivered frame waits there, and the callbacks stop for good when the
// stream closes. Portable; every capture backend's producer side uses it.
//
// Threads: deliver(), end() and waiting() from the producer (any one
// thread); close() from any thread but the producer's, also from inside the
// callbacks (which run on `queue`). When close() returns, no callback runs
// and none will start.

#include <functional>
#include <memory>
#include <optional>

#include "base/Error.h"
#include "base/SerialQueue.h"
#include "platform/PixelBuffer.h"

namespace zyno {

class FrameHandOver {
 public:
  // `onTaken` runs on `queue` when the queue takes a delivered frame up,
  // before `onFrame`, so the producer can make the next frame while this
  // one is consumed. It must not block; it is not called after close().
  FrameHandOver(SerialQueue& queue, std::function<void(FrameRef)> onFrame,
                std::function<void(std::optional<Error>)> onStop, std::function<void()> onTaken);
  ~FrameHandOver();
  FrameHandOver(const FrameHandOver&) = delete;
  FrameHandOver& operator=(const FrameHandOver&) = delete;

  // True from deliver() until the queue takes that frame up: the producer
  // holds its next frame off meanwhile, so a slow consumer holds the capture
  // up instead of frames piling up on its queue.
  bool waiting() const;
  void deliver(FrameRef frame);
  // The stream ended by itself: onStop(error) once, then nothing more.
  void end(Error error);
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
  SerialQueue& queue_;
};

}  // namespace zyno
