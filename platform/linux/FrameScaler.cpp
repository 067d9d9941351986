// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FrameScaler.h"

#include <libyuv.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/ColorConversion.h"
#include "platform/linux/process/Cores.h"

namespace zyno {

namespace {

constexpr int kMostBands = 4;
constexpr int64_t k1080p = int64_t{1920} * 1080;

}  // namespace

// Threads that run one job for each band but the first, which the caller
// runs itself; run() returns when every band is done.
class FrameScaler::Bands {
 public:
  explicit Bands(int count) : count_(count) {
    for (int band = 1; band < count; ++band) threads_.emplace_back([this, band] { work(band); });
  }

  ~Bands() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  int count() const { return count_; }

  void run(const std::function<void(int)>& job) {
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      pending_ = count_ - 1;
      ++generation_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
  }

 private:
  void work(int band) {
    pthread_setname_np(pthread_self(), "zyno.scale");
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* job;
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(band);
      bool last;
      {
        std::lock_guard lock(mutex_);
        last = --pending_ == 0;
      }
      if (last) done_.notify_one();
    }
  }

  const int count_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

FrameScaler::FrameScaler(int maxBands)
    : maxBands_(std::clamp(maxBands > 0 ? maxBands : usableCores(), 1, kMostBands)) {}

FrameScaler::~FrameScaler() = default;

int FrameScaler::bandsFor(int width, int height) const {
  const int64_t pixels = int64_t{width} * height;
  return static_cast<int>(std::clamp<int64_t>((pixels + k1080p - 1) / k1080p, 1, maxBands_));
}

void FrameScaler::toI420(const uint8_t* bgra, int stride, int width, int height,
                         const PixelBuffer& out) {
  if (out.width == width && out.height == height) {
    ColorConversion::bgraToI420Bt709(bgra, stride, out);
    return;
  }
  scaled_.resize(static_cast<size_t>(out.width) * 4 * out.height);
  const int bands = std::min(bandsFor(width, height), std::max(1, out.height / 2));
  if (bands == 1) {
    bands_.reset();
    scaleRows(bgra, stride, width, height, out, 0, out.height);
    return;
  }
  if (!bands_ || bands_->count() != bands) bands_ = std::make_unique<Bands>(bands);
  // Even band heights keep each chroma row's two luma rows in one band.
  const int rows = ((out.height + bands - 1) / bands + 1) & ~1;
  bands_->run([&](int band) {
    const int first = band * rows;
    const int end = std::min(out.height, first + rows);
    if (first < end) scaleRows(bgra, stride, width, height, out, first, end);
  });
}

void FrameScaler::scaleRows(const uint8_t* bgra, int stride, int width, int height,
                            const PixelBuffer& out, int firstRow, int endRow) {
  const int scaledStride = out.width * 4;
  libyuv::ARGBScaleClip(bgra, stride, width, height, scaled_.data(), scaledStride, out.width,
                        out.height, 0, firstRow, out.width, endRow - firstRow,
                        libyuv::kFilterBilinear);
  PixelBuffer rows = out;
  rows.height = endRow - firstRow;
  rows.planes[0] += static_cast<ptrdiff_t>(firstRow) * out.strides[0];
  for (int plane : {1, 2})
    rows.planes[plane] += static_cast<ptrdiff_t>(firstRow / 2) * out.strides[plane];
  ColorConversion::bgraToI420Bt709(scaled_.data() + static_cast<size_t>(firstRow) * scaledStride,
                                   scaledStride, rows);
}

void FrameScaler::release() {
  bands_.reset();
  std::vector<uint8_t>().swap(scaled_);
}

}  // namespace zyno
