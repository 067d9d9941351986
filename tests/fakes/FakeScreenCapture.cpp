// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeScreenCapture.h"

#include <algorithm>
#include <cstring>

namespace zyno::test {
namespace {

// Plays screen capture for tests: it builds flat test frames that own their memory, hands out
// streams, and lets the test push frames or end a capture. The fake and its streams share one
// Core, whose mutex guards the displays, planned errors, hooks and stream records. createStream()
// records the callbacks and their queue, start() marks the stream as running, and pushFrame() and
// endCapture() then post to the latest running one. Hooks and callbacks are called without the
// mutex, so they may call back into the fake.
struct OwnedFrame : PixelBuffer {
  std::vector<uint8_t> memory;
};

}  // namespace

FrameRef makeTestFrame(int width, int height, uint8_t luma) {
  auto frame = std::make_shared<OwnedFrame>();
  frame->width = width;
  frame->height = height;
  // Chroma is half size in each direction, rounded up so that odd sizes keep their last column and
  // row. A 5 by 3 frame has 15 luma bytes and two chroma planes of 3 by 2, 27 bytes in all.
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chromaSize = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
  // Everything starts at 128, the neutral chroma value; only the luma part is then overwritten,
  // which gives an even grey.
  frame->memory.assign(lumaSize + 2 * chromaSize, 128);
  std::memset(frame->memory.data(), luma, lumaSize);
  // The planes point into memory, so the vector must not be resized after this.
  frame->planes[0] = frame->memory.data();
  frame->planes[1] = frame->memory.data() + lumaSize;
  frame->planes[2] = frame->memory.data() + lumaSize + chromaSize;
  frame->strides[0] = width;
  frame->strides[1] = chromaWidth;
  frame->strides[2] = chromaWidth;
  return frame;
}

// Held through shared_ptr by the fake and by each stream, so a stream that outlives the fake can
// still record its stop and destruction.
struct FakeScreenCapture::Core {
  struct Stream {
    StreamInfo info;
    // Not owned: the queue passed to createStream() must still exist whenever a frame or an end is
    // posted to it.
    SerialQueue* queue = nullptr;
    std::function<void(FrameRef)> onFrame;
    std::function<void(std::optional<Error>)> onStop;
    uint64_t startOrder = 0;
  };

  mutable std::mutex mutex;
  std::vector<CaptureDisplay> displays;
  std::optional<Error> shareableError;
  std::optional<Error> createError;
  std::optional<Error> startError;
  std::function<void()> duringShareable;
  std::function<void()> duringStart;
  std::function<void()> duringStop;
  int shareableCalls = 0;
  std::vector<CaptureConfig> configs;
  std::vector<std::shared_ptr<Stream>> streams;
  uint64_t starts = 0;

  // The most recently started stream still running; caller holds the mutex.
  std::shared_ptr<Stream> running() const {
    std::shared_ptr<Stream> best;
    for (const auto& s : streams) {
      // With two streams started in turn, the second wins; once it is stopped, the first is chosen
      // again.
      if (s->info.started && !s->info.stopped && (!best || s->startOrder > best->startOrder)) {
        best = s;
      }
    }
    return best;
  }
};

namespace {

class FakeCaptureStream : public CaptureStream {
 public:
  FakeCaptureStream(std::shared_ptr<FakeScreenCapture::Core> core,
                    std::shared_ptr<FakeScreenCapture::Core::Stream> stream)
      : core_(std::move(core)), stream_(std::move(stream)) {}

  ~FakeCaptureStream() override {
    std::lock_guard lock(core_->mutex);
    // Only the record is marked. It stays in the list, so streams() still shows it, and
    // destruction does not count as a stop.
    stream_->info.destroyed = true;
  }

  void start() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(core_->mutex);
      hook = core_->duringStart;
    }
    // Runs before the error is read and the stream is marked, so a hook can still call failStart()
    // to affect this very start, and sees the stream as not yet started.
    if (hook) hook();
    std::lock_guard lock(core_->mutex);
    if (core_->startError) throw *core_->startError;
    stream_->info.started = true;
    stream_->startOrder = ++core_->starts;
  }

  void stop() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(core_->mutex);
      // Marked before the hook runs, so frames that pushFrame() has queued are already dropped
      // while the stop is in progress.
      stream_->info.stopped = true;
      stream_->info.stopCalls += 1;
      hook = core_->duringStop;
    }
    if (hook) hook();
  }

 private:
  std::shared_ptr<FakeScreenCapture::Core> core_;
  std::shared_ptr<FakeScreenCapture::Core::Stream> stream_;
};

}  // namespace

FakeScreenCapture::FakeScreenCapture() : core_(std::make_shared<Core>()) {}

FakeScreenCapture::FakeScreenCapture(std::vector<CaptureDisplay> displays) : FakeScreenCapture() {
  setDisplays(std::move(displays));
}

FakeScreenCapture::~FakeScreenCapture() = default;

void FakeScreenCapture::setDisplays(std::vector<CaptureDisplay> displays) {
  std::lock_guard lock(core_->mutex);
  core_->displays = std::move(displays);
}

void FakeScreenCapture::failShareable(std::optional<Error> error) {
  std::lock_guard lock(core_->mutex);
  core_->shareableError = std::move(error);
}

void FakeScreenCapture::failCreate(std::optional<Error> error) {
  std::lock_guard lock(core_->mutex);
  core_->createError = std::move(error);
}

void FakeScreenCapture::failStart(std::optional<Error> error) {
  std::lock_guard lock(core_->mutex);
  core_->startError = std::move(error);
}

void FakeScreenCapture::duringShareable(std::function<void()> hook) {
  std::lock_guard lock(core_->mutex);
  core_->duringShareable = std::move(hook);
}

void FakeScreenCapture::duringStart(std::function<void()> hook) {
  std::lock_guard lock(core_->mutex);
  core_->duringStart = std::move(hook);
}

void FakeScreenCapture::duringStop(std::function<void()> hook) {
  std::lock_guard lock(core_->mutex);
  core_->duringStop = std::move(hook);
}

int FakeScreenCapture::shareableCalls() const {
  std::lock_guard lock(core_->mutex);
  return core_->shareableCalls;
}

std::vector<CaptureConfig> FakeScreenCapture::configs() const {
  std::lock_guard lock(core_->mutex);
  return core_->configs;
}

std::vector<FakeScreenCapture::StreamInfo> FakeScreenCapture::streams() const {
  std::lock_guard lock(core_->mutex);
  std::vector<StreamInfo> out;
  for (const auto& s : core_->streams) out.push_back(s->info);
  return out;
}

int FakeScreenCapture::runningCount() const {
  std::lock_guard lock(core_->mutex);
  return static_cast<int>(std::count_if(core_->streams.begin(), core_->streams.end(), [](auto& s) {
    return s->info.started && !s->info.stopped;
  }));
}

bool FakeScreenCapture::pushFrame(FrameRef frame) {
  std::shared_ptr<Core::Stream> stream;
  {
    std::lock_guard lock(core_->mutex);
    stream = core_->running();
  }
  if (!stream) return false;
  // A queued frame does not keep the core alive; if the core is gone by delivery, the frame is
  // dropped.
  std::weak_ptr<Core> weakCore = core_;
  stream->queue->post([weakCore, stream, frame = std::move(frame)] {
    auto core = weakCore.lock();
    if (!core) return;
    {
      std::lock_guard lock(core->mutex);
      // Checked again at delivery, because the stream may have stopped while the frame was queued.
      if (stream->info.stopped) return;
    }
    stream->onFrame(frame);
  });
  return true;
}

bool FakeScreenCapture::endCapture(std::optional<Error> error) {
  std::shared_ptr<Core::Stream> stream;
  {
    std::lock_guard lock(core_->mutex);
    stream = core_->running();
    if (!stream) return false;
    // Marked at once, before onStop runs: frames still queued from pushFrame() are dropped, and a
    // second call cannot end the same stream again. stopCalls is left alone, as it counts only
    // stop() calls.
    stream->info.stopped = true;
  }
  stream->queue->post([stream, error = std::move(error)] { stream->onStop(error); });
  return true;
}

void FakeScreenCapture::deliverLate(size_t index, FrameRef frame) {
  std::shared_ptr<Core::Stream> stream;
  {
    std::lock_guard lock(core_->mutex);
    // The index follows creation order, and at() throws for one out of range. There is no check
    // for started or stopped, so the frame reaches onFrame even after a stop.
    stream = core_->streams.at(index);
  }
  stream->queue->post([stream, frame = std::move(frame)] { stream->onFrame(frame); });
}

void FakeScreenCapture::endLate(size_t index, std::optional<Error> error) {
  std::shared_ptr<Core::Stream> stream;
  {
    std::lock_guard lock(core_->mutex);
    stream = core_->streams.at(index);
  }
  // Calls onStop whatever the stream's state and leaves its record unchanged, so a test can report
  // an end after stop() or a second one.
  stream->queue->post([stream, error = std::move(error)] { stream->onStop(error); });
}

std::vector<CaptureDisplay> FakeScreenCapture::shareableDisplays() {
  std::function<void()> hook;
  {
    std::lock_guard lock(core_->mutex);
    core_->shareableCalls += 1;
    hook = core_->duringShareable;
  }
  // The hook runs before the error and displays are read, so what it changes shows in this call's
  // result.
  if (hook) hook();
  std::lock_guard lock(core_->mutex);
  if (core_->shareableError) throw *core_->shareableError;
  return core_->displays;
}

std::unique_ptr<CaptureStream> FakeScreenCapture::createStream(
    const CaptureConfig& config, SerialQueue& queue, std::function<void(FrameRef)> onFrame,
    std::function<void(std::optional<Error>)> onStop) {
  std::lock_guard lock(core_->mutex);
  // Recorded before the planned error is thrown, so configs() can be longer than streams().
  core_->configs.push_back(config);
  if (core_->createError) throw *core_->createError;
  auto stream = std::make_shared<Core::Stream>();
  stream->info.config = config;
  stream->queue = &queue;
  stream->onFrame = std::move(onFrame);
  stream->onStop = std::move(onStop);
  // The core keeps its own reference to the record, so it outlasts the stream object returned
  // below.
  core_->streams.push_back(stream);
  return std::make_unique<FakeCaptureStream>(core_, std::move(stream));
}

}  // namespace zyno::test
