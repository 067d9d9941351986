// SPDX-License-Identifier: GPL-3.0-or-later
// Optimised even in debug builds: this loop runs on every pixel of every frame.
// (GCC only; clang, which builds the fuzzers, has no such pragma.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "platform/ColorConversion.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZYNO_COLOR_AVX2 1
#endif

namespace zyno::ColorConversion {

namespace {

// BT.709 limited range: Y = 16 + 219 * (Kr R + Kg G + Kb B) / 255, chroma
// 224 / 255 of the colour difference, in 14-bit fixed point. Every
// coefficient fits in 16 signed bits, so the SIMD path multiplies with
// pmaddwd into 32-bit sums and gets exactly the scalar results.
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

constexpr bool fitsInt16(int v) { return v >= -32768 && v <= 32767; }
static_assert(fitsInt16(kYR) && fitsInt16(kYG) && fitsInt16(kYB) && fitsInt16(kUR) &&
              fitsInt16(kUG) && fitsInt16(kUB) && fitsInt16(kVR) && fitsInt16(kVG) &&
              fitsInt16(kVB));

inline uint8_t lumaOf(const uint8_t* p) {
  return static_cast<uint8_t>((kYR * p[2] + kYG * p[1] + kYB * p[0] + kYOffset) >> kShift);
}

// Two source rows into two luma rows and one row each of U and V. y0 and y1
// may be the same row (an odd last row), then it is written twice alike.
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

using RowConverter = void (*)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                              uint8_t*, int);

void convertPicture(const uint8_t* bgra, int stride, const PixelBuffer& out, RowConverter rows) {
  for (int y = 0; y < out.height; y += 2) {
    const uint8_t* row0 = bgra + static_cast<ptrdiff_t>(y) * stride;
    bool last = y + 1 >= out.height;
    const uint8_t* row1 = last ? row0 : row0 + stride;
    uint8_t* y0 = out.planes[0] + static_cast<ptrdiff_t>(y) * out.strides[0];
    uint8_t* y1 = last ? y0 : y0 + out.strides[0];
    rows(row0, row1, y0, y1, out.planes[1] + static_cast<ptrdiff_t>(y / 2) * out.strides[1],
         out.planes[2] + static_cast<ptrdiff_t>(y / 2) * out.strides[2], out.width);
  }
}

#ifdef ZYNO_COLOR_AVX2

#define ZYNO_AVX2 __attribute__((target("avx2")))

struct Avx2Block {
  __m256i luma0;   // 8 luma of the first row, in order, as 32-bit values
  __m256i luma1;   // the same for the second row
  __m256i chroma;  // U, V of four 2x2 blocks in turn, as 32-bit values
};

// Eight columns of both rows. Seen as 16-bit values, a pixel B G R X is
// B + 256 G, R + 256 X: masking keeps B and R, shifting keeps G and X, and one
// pmaddwd then weighs each pair into a 32-bit sum per pixel, with no shuffle.
ZYNO_AVX2 inline Avx2Block convertBlock(const uint8_t* a, const uint8_t* b) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i yBR = _mm256_setr_epi16(kYB, kYR, kYB, kYR, kYB, kYR, kYB, kYR, kYB, kYR, kYB, kYR,
                                        kYB, kYR, kYB, kYR);
  const __m256i yG =
      _mm256_setr_epi16(kYG, 0, kYG, 0, kYG, 0, kYG, 0, kYG, 0, kYG, 0, kYG, 0, kYG, 0);
  const __m256i uvBR = _mm256_setr_epi16(kUB, kUR, kVB, kVR, kUB, kUR, kVB, kVR, kUB, kUR, kVB, kVR,
                                         kUB, kUR, kVB, kVR);
  const __m256i uvG =
      _mm256_setr_epi16(kUG, 0, kVG, 0, kUG, 0, kVG, 0, kUG, 0, kVG, 0, kUG, 0, kVG, 0);
  const __m256i yOffset = _mm256_set1_epi32(kYOffset);
  const __m256i cOffset = _mm256_set1_epi32(kCOffset);

  __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  __m256i aBR = _mm256_and_si256(pa, lowBytes);
  __m256i aGX = _mm256_srli_epi16(pa, 8);
  __m256i bBR = _mm256_and_si256(pb, lowBytes);
  __m256i bGX = _mm256_srli_epi16(pb, 8);

  Avx2Block block;
  block.luma0 = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(aBR, yBR), _mm256_madd_epi16(aGX, yG)),
                       yOffset),
      kShift);
  block.luma1 = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bBR, yBR), _mm256_madd_epi16(bGX, yG)),
                       yOffset),
      kShift);

  // Sums of 2x2 blocks (at most 1020, well inside 16 bits): the two rows,
  // then each pixel with its neighbour, which leaves the block's sums in both
  // pixels' places, so one pmaddwd gives U in one and V in the other.
  __m256i sBR = _mm256_add_epi16(aBR, bBR);
  __m256i sGX = _mm256_add_epi16(aGX, bGX);
  sBR = _mm256_add_epi16(sBR, _mm256_shuffle_epi32(sBR, 0xB1));  // dwords 1, 0, 3, 2
  sGX = _mm256_add_epi16(sGX, _mm256_shuffle_epi32(sGX, 0xB1));
  __m256i uv = _mm256_add_epi32(_mm256_madd_epi16(sBR, uvBR), _mm256_madd_epi16(sGX, uvG));
  block.chroma = _mm256_srai_epi32(_mm256_add_epi32(uv, cOffset), kShift + 2);
  return block;
}

// Four 8-pixel luma vectors to 32 bytes in order. The values lie in 16..235,
// so the saturating packs change nothing.
ZYNO_AVX2 inline __m256i packLuma(__m256i l0, __m256i l1, __m256i l2, __m256i l3) {
  __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(l0, l1), _mm256_packs_epi32(l2, l3));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Columns in steps of 32 with AVX2, the rest by the scalar code.
ZYNO_AVX2 void convertRowsAvx2(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                               uint8_t* u, uint8_t* v, int width) {
  const __m256i dwordOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i splitUv = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                                           2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* a = row0 + 4 * x;
    const uint8_t* b = row1 + 4 * x;
    Avx2Block k0 = convertBlock(a, b);
    Avx2Block k1 = convertBlock(a + 32, b + 32);
    Avx2Block k2 = convertBlock(a + 64, b + 64);
    Avx2Block k3 = convertBlock(a + 96, b + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0 + x),
                        packLuma(k0.luma0, k1.luma0, k2.luma0, k3.luma0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1 + x),
                        packLuma(k0.luma1, k1.luma1, k2.luma1, k3.luma1));
    // Bytes per lane after the packs: U0 V0 U1 V1 U4 V4 ... | U2 V2 U3 V3 ...;
    // the dword permute puts the blocks in order, the shuffle splits U from V
    // per lane, the qword permute joins the U halves and the V halves.
    __m256i uv = _mm256_packus_epi16(_mm256_packs_epi32(k0.chroma, k1.chroma),
                                     _mm256_packs_epi32(k2.chroma, k3.chroma));
    uv = _mm256_permutevar8x32_epi32(uv, dwordOrder);
    uv = _mm256_shuffle_epi8(uv, splitUv);
    uv = _mm256_permute4x64_epi64(uv, 0xD8);  // qwords 0, 2, 1, 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(uv, 1));
  }
  if (x < width) {
    convertRows(row0 + 4 * x, row1 + 4 * x, y0 + x, y1 + x, u + x / 2, v + x / 2, width - x);
  }
}

#endif  // ZYNO_COLOR_AVX2

RowConverter bestRowConverter() {
#ifdef ZYNO_COLOR_AVX2
  if (__builtin_cpu_supports("avx2")) return convertRowsAvx2;
#endif
  return convertRows;
}

}  // namespace

void bgraToI420Bt709(const uint8_t* bgra, int stride, const PixelBuffer& out) {
  static const RowConverter rows = bestRowConverter();
  convertPicture(bgra, stride, out, rows);
}

void bgraToI420Bt709Portable(const uint8_t* bgra, int stride, const PixelBuffer& out) {
  convertPicture(bgra, stride, out, convertRows);
}

bool hasFastPath() { return bestRowConverter() != convertRows; }

}  // namespace zyno::ColorConversion
