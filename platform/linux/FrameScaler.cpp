// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FrameScaler.h"

#include <libyuv.h>

#include "platform/ColorConversion.h"

namespace zyno {

void FrameScaler::toI420(const uint8_t* bgra, int stride, int width, int height,
                         const PixelBuffer& out) {
  if (out.width == width && out.height == height) {
    ColorConversion::bgraToI420Bt709(bgra, stride, out);
    return;
  }
  const int scaledStride = out.width * 4;
  scaled_.resize(static_cast<size_t>(scaledStride) * out.height);
  libyuv::ARGBScale(bgra, stride, width, height, scaled_.data(), scaledStride, out.width,
                    out.height, libyuv::kFilterBilinear);
  ColorConversion::bgraToI420Bt709(scaled_.data(), scaledStride, out);
}

void FrameScaler::release() { std::vector<uint8_t>().swap(scaled_); }

}  // namespace zyno
