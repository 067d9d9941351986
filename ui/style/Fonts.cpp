// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/Fonts.h"

#include <QFontDatabase>

namespace zyno::Fonts {

namespace {

QFont sized(QFont font, double pixels, QFont::Weight weight) {
  // QFont takes whole pixels only, and sizes such as 10.5 matter; points at
  // Qt's 96 logical DPI give the same size with fractions, and follow a
  // desktop that scales its fonts (Xft.dpi).
  font.setPointSizeF(pixels * 72.0 / 96.0);
  font.setWeight(weight);
  return font;
}

}  // namespace

QFont system(double pixels, QFont::Weight weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), pixels, weight);
}

QFont fixed(double pixels, QFont::Weight weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixels, weight);
}

}  // namespace zyno::Fonts
