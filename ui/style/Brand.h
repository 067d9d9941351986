// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The colours every view shares: the two brand colours and their gradient,
// and the stand-ins for the system colours the panel and the welcome window
// name (green, orange, the secondary and tertiary text styles, the card
// fill), derived from the desktop's palette where the desktop has a say.
//
// Main thread (QPalette and QColor are cheap values; nothing is cached).

#include <QColor>
#include <QLinearGradient>
#include <QPalette>
#include <QRectF>

namespace zyno::Brand {

// sRGB, opacity 1.
QColor coral();  // 1.0, 0.37, 0.23
QColor pink();   // 1.0, 0.18, 0.53

// coral to pink, from the top-left corner to the bottom-right corner of `rect`.
QLinearGradient gradient(const QRectF& rect);

// The system colours of the status pill and the done badges.
QColor green();
QColor orange();

// Text in the secondary and tertiary styles: the palette's text colour at the
// opacity those styles use, so they read on light and dark themes alike.
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
// A card's background: the text colour at 5 % over the window.
QColor cardFill(const QPalette& palette);

}  // namespace zyno::Brand
