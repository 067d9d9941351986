// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/Brand.h"

namespace zyno::Brand {

namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

QColor coral() { return QColor::fromRgbF(1.0f, 0.37f, 0.23f); }
QColor pink() { return QColor::fromRgbF(1.0f, 0.18f, 0.53f); }

QLinearGradient gradient(const QRectF& rect) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, coral());
  g.setColorAt(1, pink());
  return g;
}

// The light-appearance values of the Mac's system colours, which the brand
// colours were chosen against.
QColor green() { return QColor(52, 199, 89); }
QColor orange() { return QColor(255, 149, 0); }

QColor secondary(const QPalette& palette) {
  return withAlpha(palette.color(QPalette::WindowText), 0.55);
}
QColor tertiary(const QPalette& palette) {
  return withAlpha(palette.color(QPalette::WindowText), 0.35);
}
QColor cardFill(const QPalette& palette) {
  return withAlpha(palette.color(QPalette::WindowText), 0.05);
}

}  // namespace zyno::Brand
