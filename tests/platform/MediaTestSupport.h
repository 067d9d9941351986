// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the capture and encoder tests.

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/ColorConversion.h"
#include "platform/FramePool.h"
#include "platform/PixelBuffer.h"
#include "platform/RgbaImage.h"
#include "platform/VideoEncoder.h"

namespace zyno::test {

// PSNR over R, G and B of two pictures of one size.
inline double psnr(const RgbaImage& a, const RgbaImage& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
      sum += d * d;
      ++n;
    }
  }
  double mse = sum / double(n);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// An I420 frame of an RGBA picture, converted as capture does.
inline FrameRef frameOf(const RgbaImage& image) {
  static std::vector<uint8_t> bgra;
  bgra.resize(image.pixels.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = image.pixels[i + 2];
    bgra[i + 1] = image.pixels[i + 1];
    bgra[i + 2] = image.pixels[i];
    bgra[i + 3] = 255;
  }
  FramePool pool(image.width, image.height, 1);
  auto buffer = *pool.acquire();
  ColorConversion::bgraToI420Bt709(bgra.data(), image.width * 4, *buffer);
  return buffer;
}

// Collects what arrives from another thread.
template <class T>
class Inbox {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    cv_.notify_all();
  }
  bool waitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace zyno::test
