// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/QRCode.h"

#include <qrencode.h>

#include <memory>

namespace zyno::QRCode {

std::optional<QImage> image(const std::string& text, int size, double devicePixelRatio) {
  if (text.empty() || size <= 0) return std::nullopt;
  // Version 0 lets the library pick the smallest that fits, and the last 1 keeps upper and lower
  // case distinct. The deleter frees the code on every return.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return std::nullopt;
  const int width = code->width;
  QImage modules(width, width, QImage::Format_RGB32);
  for (int y = 0; y < width; ++y) {
    auto* line = reinterpret_cast<QRgb*>(modules.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Only the lowest bit of a module's byte says whether it is black.
      line[x] = (code->data[y * width + x] & 1) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    }
  }
  // Rounds to whole device pixels: 150 at a ratio of 1.25 is 187.5, which becomes 188.
  int pixels = static_cast<int>(size * devicePixelRatio + 0.5);
  QImage out = modules.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

}  // namespace zyno::QRCode
