// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FrameHandOver.h"

#include <atomic>
#include <mutex>

namespace zyno {

// Posted work holds the state and runs a callback under its mutex, so
// close() (which clears `active` under the same mutex) returns only once no
// callback runs and none will. Recursive: a callback may close its own
// stream. `waiting` is outside the mutex: the producer reads it while a
// callback runs.
struct FrameHandOver::State {
  std::recursive_mutex mutex;
  bool active = true;
  std::function<void(FrameRef)> onFrame;
  std::function<void(std::optional<Error>)> onStop;
  std::function<void()> onTaken;
  std::atomic<bool> waiting{false};
};

FrameHandOver::FrameHandOver(SerialQueue& queue, std::function<void(FrameRef)> onFrame,
                             std::function<void(std::optional<Error>)> onStop,
                             std::function<void()> onTaken)
    : state_(std::make_shared<State>()), queue_(queue) {
  state_->onFrame = std::move(onFrame);
  state_->onStop = std::move(onStop);
  state_->onTaken = std::move(onTaken);
}

FrameHandOver::~FrameHandOver() { close(); }

bool FrameHandOver::waiting() const { return state_->waiting.load(); }

void FrameHandOver::deliver(FrameRef frame) {
  auto state = state_;
  state->waiting.store(true);
  queue_.post([state, frame = std::move(frame)]() mutable {
    std::lock_guard lock(state->mutex);
    state->waiting.store(false);
    if (!state->active) return;
    if (state->onTaken) state->onTaken();
    if (state->onFrame) state->onFrame(std::move(frame));
  });
}

void FrameHandOver::end(Error error) {
  auto state = state_;
  queue_.post([state, error = std::move(error)] {
    std::lock_guard lock(state->mutex);
    if (!state->active) return;
    state->active = false;
    if (state->onStop) state->onStop(error);
  });
}

void FrameHandOver::close() {
  std::lock_guard lock(state_->mutex);
  state_->active = false;
}

}  // namespace zyno
