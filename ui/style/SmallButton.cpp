// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/SmallButton.h"

#include <QPushButton>

#include "ui/style/Fonts.h"

namespace zyno::SmallButton {

// Builds two kinds of compact push button, one with the style's frame and one without a border,
// for callers to place and connect. Both take their font from Fonts::system().
QPushButton* make(const QString& text, const char* objectName, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  b->setFont(Fonts::system(11));
  b->setAutoDefault(false);
  // Tab can reach the button, but clicking it leaves the keyboard focus where it was.
  b->setFocusPolicy(Qt::TabFocus);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The style's minimum width is made for dialog buttons.
  b->setMinimumWidth(0);
  b->setStyleSheet("QPushButton { padding: 2px 8px; }");
  return b;
}

QPushButton* borderless(const QString& text, double pixels, const char* objectName,
                        QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  b->setFont(Fonts::system(pixels));
  b->setFlat(true);
  // In a dialog, an auto-default button would become the one Return presses while it has the
  // focus.
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::TabFocus);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet("QPushButton { border: none; padding: 2px 0px; }");
  return b;
}

}  // namespace zyno::SmallButton
