// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A screen capture the test drives. It records every stream configuration it
// was asked for, delivers the frames the test pushes on the stream's queue
// (as the real capture does), ends a capture "by itself" on request, and can
// be told to fail each step. Any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ScreenCapture.h"

namespace zyno::test {

// A width x height I420 picture filled with `luma` (chroma neutral), owning
// its memory. Distinct calls give distinct frames, so tests compare pointers.
FrameRef makeTestFrame(int width = 64, int height = 36, uint8_t luma = 128);

class FakeScreenCapture : public ScreenCapture {
 public:
  // What one createStream call made, as seen now.
  struct StreamInfo {
    CaptureConfig config;
    bool started = false;
    bool stopped = false;    // by stop() or by endCapture()
    bool destroyed = false;  // its owner let go of it
    int stopCalls = 0;
    bool operator==(const StreamInfo&) const = default;
  };

  FakeScreenCapture();
  explicit FakeScreenCapture(std::vector<CaptureDisplay> displays);
  ~FakeScreenCapture() override;

  void setDisplays(std::vector<CaptureDisplay> displays);
  // Each set error is thrown by its step until cleared with nothing.
  void failShareable(std::optional<Error> error);
  void failCreate(std::optional<Error> error);
  void failStart(std::optional<Error> error);
  // Run inside shareableDisplays() / CaptureStream::start() before they
  // return, without any lock held: lets a test interleave a second start or a
  // stop with one in progress. Cleared with nothing.
  void duringShareable(std::function<void()> hook);
  void duringStart(std::function<void()> hook);
  // Run inside CaptureStream::stop() before it returns, likewise.
  void duringStop(std::function<void()> hook);

  int shareableCalls() const;
  // Every configuration createStream was called with, in order (also failed ones).
  std::vector<CaptureConfig> configs() const;
  std::vector<StreamInfo> streams() const;
  // Streams started and not stopped.
  int runningCount() const;

  // Posts `frame` to the onFrame of the most recently started running stream,
  // on its queue. False when no stream runs. The frame is dropped if the
  // stream stops before the queue runs the delivery.
  bool pushFrame(FrameRef frame);
  // Ends the running stream by itself: marks it stopped and posts its onStop
  // with `error`. False when no stream runs.
  bool endCapture(std::optional<Error> error);
  // Deliveries a platform might already have queued when stop() ran, to the
  // stream made by the index-th createStream call, stopped or not: the
  // interface promises none, and its user must still not act on them.
  void deliverLate(size_t index, FrameRef frame);
  void endLate(size_t index, std::optional<Error> error);

  std::vector<CaptureDisplay> shareableDisplays() override;
  std::unique_ptr<CaptureStream> createStream(
      const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
      std::function<void(std::optional<Error>)> onStop) override;

  struct Core;  // shared with the streams, which may outlive the fake

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace zyno::test
