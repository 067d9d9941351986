// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/SwitchButton.h"

#include <QPainter>

#include "ui/style/Brand.h"

namespace zyno {

// Draws an on/off switch by hand on top of QAbstractButton, which handles clicks and keeps the
// checked state that paintEvent() reads.
SwitchButton::SwitchButton(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setText(accessibleName);
  setAccessibleName(accessibleName);
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  double r = track.height() / 2;
  QColor off = palette().color(QPalette::WindowText);
  off.setAlphaF(0.18f);
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? Brand::pink() : off);
  if (!isEnabled()) p.setOpacity(0.5);
  p.drawRoundedRect(track, r, r);
  double knob = track.height() - 2;
  // The track is 25 by 14 after its half-pixel inset, so the knob is 12 wide and starts at x 1.5
  // when off and 12.5 when on.
  double x = isChecked() ? track.right() - 1 - knob : track.left() + 1;
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  p.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}

}  // namespace zyno
