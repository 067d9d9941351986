// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Push buttons of the "small" control size (11-pixel text, compact
// padding), and the borderless kind of the footer.
//
// Main thread.

#include <QString>

class QPushButton;
class QWidget;

namespace zyno::SmallButton {

QPushButton* make(const QString& text, const char* objectName, QWidget* parent);
QPushButton* borderless(const QString& text, double pixels, const char* objectName,
                        QWidget* parent);

}  // namespace zyno::SmallButton
