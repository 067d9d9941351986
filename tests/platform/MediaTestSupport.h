// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by the capture and encoder tests.

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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

// One pixel of an I420 frame.
struct Yuv {
  int y = 0, u = 0, v = 0;
};

// What capture's conversion makes of a plain area of `rgb` (0xRRGGBB).
inline Yuv expectedYuv(uint32_t rgb) {
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 4; ++i) {
    bgra.insert(bgra.end(), {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255});
  }
  FramePool pool(2, 2, 1);
  auto buffer = *pool.acquire();
  ColorConversion::bgraToI420Bt709(bgra.data(), 8, *buffer);
  return {buffer->planes[0][0], buffer->planes[1][0], buffer->planes[2][0]};
}

inline Yuv sampleYuv(const PixelBuffer& frame, int x, int y) {
  return {frame.planes[0][y * frame.strides[0] + x],
          frame.planes[1][(y / 2) * frame.strides[1] + x / 2],
          frame.planes[2][(y / 2) * frame.strides[2] + x / 2]};
}

// Within 2 on each plane: the slack of scaling and rounding.
inline bool nearYuv(Yuv a, Yuv b) {
  return std::abs(a.y - b.y) <= 2 && std::abs(a.u - b.u) <= 2 && std::abs(a.v - b.v) <= 2;
}

// Whether the frame shows four quadrants (top left, top right, bottom left,
// bottom right) of `colours`, their centres compared.
inline ::testing::AssertionResult showsQuadrants(const PixelBuffer& frame,
                                                 const uint32_t* colours) {
  const int w = frame.width, h = frame.height;
  const int xs[] = {w / 4, 3 * w / 4, w / 4, 3 * w / 4};
  const int ys[] = {h / 4, h / 4, 3 * h / 4, 3 * h / 4};
  for (int i = 0; i < 4; ++i) {
    const Yuv want = expectedYuv(colours[i]);
    const Yuv got = sampleYuv(frame, xs[i], ys[i]);
    if (!nearYuv(got, want)) {
      return ::testing::AssertionFailure()
             << "quadrant " << i << " at " << xs[i] << "," << ys[i] << ": YUV " << got.y << ","
             << got.u << "," << got.v << ", wanted " << want.y << "," << want.u << "," << want.v;
    }
  }
  return ::testing::AssertionSuccess();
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
