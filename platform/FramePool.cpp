// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FramePool.h"

namespace zyno {

namespace {
// Rows start on 64-byte boundaries for the vector code of libyuv and x264.
int aligned(int n) { return (n + 63) & ~63; }
}  // namespace

FramePool::FramePool(int width, int height, int maxBuffers)
    : width_(width), height_(height), maxBuffers_(maxBuffers), state_(std::make_shared<State>()) {}

std::unique_ptr<FramePool::Storage> FramePool::makeStorage() const {
  auto s = std::make_unique<Storage>();
  int yStride = aligned(width_);
  int cStride = aligned((width_ + 1) / 2);
  int cHeight = (height_ + 1) / 2;
  size_t ySize = static_cast<size_t>(yStride) * height_;
  size_t cSize = static_cast<size_t>(cStride) * cHeight;
  s->memory.resize(ySize + 2 * cSize + 64);
  uint8_t* base = s->memory.data();
  base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
  s->picture.width = width_;
  s->picture.height = height_;
  s->picture.planes[0] = base;
  s->picture.planes[1] = base + ySize;
  s->picture.planes[2] = base + ySize + cSize;
  s->picture.strides[0] = yStride;
  s->picture.strides[1] = cStride;
  s->picture.strides[2] = cStride;
  return s;
}

std::optional<std::shared_ptr<PixelBuffer>> FramePool::acquire() {
  std::unique_ptr<Storage> storage;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->free.empty()) {
      storage = std::move(state_->free.back());
      state_->free.pop_back();
    } else if (state_->allocated < maxBuffers_) {
      ++state_->allocated;
    } else {
      return std::nullopt;
    }
  }
  if (!storage) storage = makeStorage();
  Storage* raw = storage.release();
  auto state = state_;
  return std::shared_ptr<PixelBuffer>(&raw->picture, [state, raw](PixelBuffer*) {
    std::unique_ptr<Storage> back(raw);
    std::lock_guard lock(state->mutex);
    state->free.push_back(std::move(back));
  });
}

int FramePool::allocatedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->allocated;
}

}  // namespace zyno
