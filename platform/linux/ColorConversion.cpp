// Optimised even in debug builds: this loop runs on every pixel of every frame.
#pragma GCC optimize("O3")

#include "platform/linux/ColorConversion.h"

#include <algorithm>

namespace zyno::ColorConversion {

namespace {

// BT.709 limited range: Y = 16 + 219 * (Kr R + Kg G + Kb B) / 255, chroma
// 224 / 255 of the colour difference, in 14-bit fixed point.
constexpr int kShift = 14;
constexpr double kKr = 0.2126;
constexpr double kKb = 0.0722;
constexpr double kKg = 1 - kKr - kKb;
constexpr int fixed(double v) { return static_cast<int>(v * (1 << kShift) + (v < 0 ? -0.5 : 0.5)); }
constexpr int kYR = fixed(219.0 / 255 * kKr);
constexpr int kYG = fixed(219.0 / 255 * kKg);
constexpr int kYB = fixed(219.0 / 255 * kKb);
constexpr double kCb = 224.0 / 255 / (2 * (1 - kKb));
constexpr double kCr = 224.0 / 255 / (2 * (1 - kKr));
constexpr int kUR = fixed(-kCb * kKr);
constexpr int kUG = fixed(-kCb * kKg);
constexpr int kUB = fixed(kCb * (1 - kKb));
constexpr int kVR = fixed(kCr * (1 - kKr));
constexpr int kVG = fixed(-kCr * kKg);
constexpr int kVB = fixed(-kCr * kKb);
constexpr int kYOffset = (16 << kShift) + (1 << (kShift - 1));
// Chroma works on sums of four pixels: two more bits of shift.
constexpr int kCOffset = (128 << (kShift + 2)) + (1 << (kShift + 1));

inline uint8_t lumaOf(const uint8_t* p) {
  return static_cast<uint8_t>((kYR * p[2] + kYG * p[1] + kYB * p[0] + kYOffset) >> kShift);
}

void convertRows(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                 uint8_t* v, int width) {
  int pairs = width / 2;
  for (int i = 0; i < pairs; ++i) {
    const uint8_t* a = row0 + 8 * i;
    const uint8_t* b = row1 + 8 * i;
    y0[2 * i] = lumaOf(a);
    y0[2 * i + 1] = lumaOf(a + 4);
    y1[2 * i] = lumaOf(b);
    y1[2 * i + 1] = lumaOf(b + 4);
    int sb = a[0] + a[4] + b[0] + b[4];
    int sg = a[1] + a[5] + b[1] + b[5];
    int sr = a[2] + a[6] + b[2] + b[6];
    u[i] = static_cast<uint8_t>((kUR * sr + kUG * sg + kUB * sb + kCOffset) >> (kShift + 2));
    v[i] = static_cast<uint8_t>((kVR * sr + kVG * sg + kVB * sb + kCOffset) >> (kShift + 2));
  }
  if (width % 2) {
    const uint8_t* a = row0 + 4 * (width - 1);
    const uint8_t* b = row1 + 4 * (width - 1);
    y0[width - 1] = lumaOf(a);
    y1[width - 1] = lumaOf(b);
    int sb = 2 * (a[0] + b[0]);
    int sg = 2 * (a[1] + b[1]);
    int sr = 2 * (a[2] + b[2]);
    u[pairs] = static_cast<uint8_t>((kUR * sr + kUG * sg + kUB * sb + kCOffset) >> (kShift + 2));
    v[pairs] = static_cast<uint8_t>((kVR * sr + kVG * sg + kVB * sb + kCOffset) >> (kShift + 2));
  }
}

}  // namespace

void bgraToI420Bt709(const uint8_t* bgra, int stride, const PixelBuffer& out) {
  for (int y = 0; y < out.height; y += 2) {
    const uint8_t* row0 = bgra + static_cast<ptrdiff_t>(y) * stride;
    bool last = y + 1 >= out.height;
    const uint8_t* row1 = last ? row0 : row0 + stride;
    uint8_t* y0 = out.planes[0] + static_cast<ptrdiff_t>(y) * out.strides[0];
    uint8_t* y1 = last ? y0 : y0 + out.strides[0];
    // An odd last row writes its luma twice into the same row.
    convertRows(row0, row1, y0, y1, out.planes[1] + static_cast<ptrdiff_t>(y / 2) * out.strides[1],
                out.planes[2] + static_cast<ptrdiff_t>(y / 2) * out.strides[2], out.width);
  }
}

}  // namespace zyno::ColorConversion
