// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's system font and its fixed-width font at a size given in
// logical pixels (the unit of every size in the panel and the welcome window).
//
// Main thread (QFontDatabase).

#include <QFont>

namespace zyno::Fonts {

QFont system(double pixels, QFont::Weight weight = QFont::Normal);
QFont fixed(double pixels, QFont::Weight weight = QFont::Normal);

}  // namespace zyno::Fonts
