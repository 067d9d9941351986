// SPDX-License-Identifier: GPL-3.0-or-later
// BGRA to I420 alone, on one thread: the BT.709 converter capture uses (its
// SIMD path and the portable one) beside libyuv's BT.601 ARGBToI420, the
// fastest converter at hand, as the peer to compare with.
//
// Figures by hand: taskset -c 0,1 build/release/bench/ColorConversionBench
#include <benchmark/benchmark.h>

#include <libyuv/convert_from_argb.h>

#include <random>
#include <vector>

#include "platform/ColorConversion.h"

namespace zyno {
namespace {

// Times one whole-frame conversion per iteration, with the converter and frame size fixed by each
// registration at the end. The picture is filled and the planes are allocated before the timed
// loop, so neither counts towards the result. The random seed is fixed, so converters compared at
// one size read identical input.
enum class Converter { fast, portable, libyuvBt601 };

void convert(benchmark::State& state, int width, int height, Converter converter) {
  // Noise over gradients, like a photo: no converter gains from flat areas.
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  std::mt19937 random(5);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      unsigned noise = random() & 0x1F;
      // Blue is a checkerboard of 64-pixel squares, which gives hard edges: 40 at (0, 0), 200 at
      // (64, 0), 40 again at (64, 64).
      p[0] = static_cast<uint8_t>(((x ^ y) & 0x40) ? 200 : 40);
      // The sum may pass 255 and wraps in the cast: row 1079 of 1080 gives 254, and noise 31 makes
      // 285, stored as 29.
      p[1] = static_cast<uint8_t>(y * 255 / height + noise);
      p[2] = static_cast<uint8_t>(x * 255 / width + noise);
      p[3] = 255;
    }
  }
  // Rounded up, so an odd last column or row still gets a chroma sample: 5 pixels need 3.
  int chromaWidth = (width + 1) / 2;
  int chromaHeight = (height + 1) / 2;
  std::vector<uint8_t> yPlane(static_cast<size_t>(width) * height);
  std::vector<uint8_t> uPlane(static_cast<size_t>(chromaWidth) * chromaHeight);
  std::vector<uint8_t> vPlane(uPlane.size());
  PixelBuffer out;
  out.width = width;
  out.height = height;
  out.planes[0] = yPlane.data();
  out.planes[1] = uPlane.data();
  out.planes[2] = vPlane.data();
  out.strides[0] = width;
  out.strides[1] = chromaWidth;
  out.strides[2] = chromaWidth;
  // Reported as an error instead of a time, so a figure under the fast name implies the SIMD path
  // is present.
  if (converter == Converter::fast && !ColorConversion::hasFastPath()) {
    state.SkipWithError("this processor has no SIMD path");
    return;
  }
  for (auto _ : state) {
    switch (converter) {
      case Converter::fast: ColorConversion::bgraToI420Bt709(bgra.data(), width * 4, out); break;
      case Converter::portable:
        ColorConversion::bgraToI420Bt709Portable(bgra.data(), width * 4, out);
        break;
      case Converter::libyuvBt601:
        libyuv::ARGBToI420(bgra.data(), width * 4, out.planes[0], out.strides[0], out.planes[1],
                           out.strides[1], out.planes[2], out.strides[2], width, height);
        break;
    }
    // Together these make the compiler assume the luma plane is read after each pass, so it can't
    // discard the writes as dead.
    benchmark::DoNotOptimize(yPlane.data());
    benchmark::ClobberMemory();
  }
  // Throughput counts BGRA input, not I420 output: 8,294,400 bytes per 1080p frame. The cast comes
  // first to keep the whole product in 64 bits.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}

BENCHMARK_CAPTURE(convert, fast_1080p, 1920, 1080, Converter::fast)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, portable_1080p, 1920, 1080, Converter::portable)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, libyuvBt601_1080p, 1920, 1080, Converter::libyuvBt601)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, fast_720p, 1280, 720, Converter::fast)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, portable_720p, 1280, 720, Converter::portable)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(convert, libyuvBt601_720p, 1280, 720, Converter::libyuvBt601)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zyno

BENCHMARK_MAIN();
