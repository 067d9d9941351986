// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A bounded pool of I420 PixelBuffers of one size. A buffer handed out goes
// back to the pool when the last FrameRef to it is dropped (on any thread),
// so steady-state capture allocates no frame memory. The pool's state lives
// as long as the last buffer, so buffers may outlive the pool object.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/PixelBuffer.h"

namespace zyno {

class FramePool {
 public:
  FramePool(int width, int height, int maxBuffers);
  // A free buffer (its contents are whatever it last held), or nullopt when
  // `maxBuffers` are in use.
  std::optional<std::shared_ptr<PixelBuffer>> acquire();
  int allocatedCount() const;

 private:
  struct Storage {
    PixelBuffer picture;
    std::vector<uint8_t> memory;
  };
  struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<Storage>> free;
    int allocated = 0;
  };
  std::unique_ptr<Storage> makeStorage() const;

  int width_;
  int height_;
  int maxBuffers_;
  std::shared_ptr<State> state_;
};

}  // namespace zyno
