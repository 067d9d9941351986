// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Labels in the styles the views use: primary, secondary or tertiary text in
// a given font, optionally wrapping or selectable.
//
// Main thread.

#include <QFont>
#include <QString>
#include <functional>

class QLabel;
class QWidget;

namespace zyno::TextStyle {

enum Level { primary, secondary, tertiary };
enum Flags { none = 0, wraps = 1, selectable = 2 };

QLabel* label(const QString& text, const QFont& font, QWidget* parent, Level level = primary,
              int flags = none);
// The font `make(px)` at the largest size from `px` down to `minPx` in
// which every line of `text` fits in `width` pixels (the smallest when none
// does). Desktop fonts run wider than the ones the sizes were chosen for;
// a key or a title must show whole, so it gives up a little size instead.
QFont fitted(const QString& text, const std::function<QFont(double)>& make, double px, double minPx,
             double width);
// Gives an existing label the colour of `level`.
void setLevel(QLabel* label, Level level);

}  // namespace zyno::TextStyle
