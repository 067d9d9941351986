// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FrameScaler.h"

#include <libyuv.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/ColorConversion.h"
#include "platform/linux/process/Cores.h"

namespace zyno {

namespace {

constexpr int kMostBands = 4;
constexpr int64_t k1080p = int64_t{1920} * 1080;

}  // namespace

// Threads that help the caller run one job for each band. Whoever is free
// takes the next band not yet taken, the caller too, so a helper the system
// has not scheduled yet never holds the frame up: at worst the caller runs
// every band itself, as one pass would. run() returns when every band is
// done. Throws std::system_error when a thread cannot be started (none is
// left running).
class FrameScaler::Bands {
 public:
  explicit Bands(int count) : count_(count) {
    try {
      for (int helper = 1; helper < count; ++helper) threads_.emplace_back([this] { help(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  ~Bands() { stop(); }

  int count() const { return count_; }

  void run(const std::function<void(int)>& job) {
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      next_ = 0;
      finished_ = 0;
      ++generation_;
    }
    start_.notify_all();
    takeBands(job);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return finished_ == count_; });
    job_ = nullptr;
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  void takeBands(const std::function<void(int)>& job) {
    for (;;) {
      int band;
      {
        std::lock_guard lock(mutex_);
        if (next_ == count_) return;
        band = next_++;
      }
      job(band);
      bool all;
      {
        std::lock_guard lock(mutex_);
        all = ++finished_ == count_;
      }
      if (all) done_.notify_one();
    }
  }

  void help() {
    pthread_setname_np(pthread_self(), "zyno.scale");
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* job;
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        // A helper that woke after the caller took the last band has nothing
        // to do, and the job may be gone.
        if (next_ == count_) continue;
        job = job_;
      }
      takeBands(*job);
    }
  }

  const int count_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* job_ = nullptr;
  uint64_t generation_ = 0;
  int next_ = 0;      // the next band to take
  int finished_ = 0;  // bands done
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
  if (!bands_ || bands_->count() != bands) {
    bands_.reset();
    try {
      bands_ = std::make_unique<Bands>(bands);
    } catch (const std::system_error&) {
      // Out of threads (a process or user limit): one pass makes the same frame.
      maxBands_ = 1;
      scaleRows(bgra, stride, width, height, out, 0, out.height);
      return;
    }
  }
  // Even band heights keep each chroma row's two luma rows in one band.
  const int rows = ((out.height + bands - 1) / bands + 1) & ~1;
  const auto scaleBand = [&](int band) {
    const int first = band * rows;
    const int end = std::min(out.height, first + rows);
    if (first < end) scaleRows(bgra, stride, width, height, out, first, end);
  };
  // By reference: a std::function holding the lambda itself would allocate each frame.
  bands_->run(std::cref(scaleBand));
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
