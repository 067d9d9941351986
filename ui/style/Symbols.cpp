// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/Symbols.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/style/Brand.h"

namespace zyno {

// Paints one of three symbols in a square widget. Nearly all coordinates are fractions of its
// side, so a symbol scales with the size given at construction. setKind() and setColor() store the
// value and ask for a repaint, and paintEvent() then picks the shape.
SymbolView::SymbolView(Kind kind, int size, QWidget* parent)
    : QWidget(parent), kind_(kind), color_(Qt::black) {
  setFixedSize(size, size);
}

void SymbolView::setKind(Kind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  update();
}

void SymbolView::setColor(const QColor& color) {
  color_ = color;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = width();
  switch (kind_) {
    case Kind::checkmarkCircleFill: {
      p.setPen(Qt::NoPen);
      p.setBrush(color_);
      p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
      QPainterPath check;
      check.moveTo(s * 0.28, s * 0.52);
      check.lineTo(s * 0.44, s * 0.68);
      check.lineTo(s * 0.72, s * 0.34);
      p.setPen(QPen(Qt::white, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(check);
      break;
    }
    case Kind::circleDashed: {
      QPen pen(color_, s * 0.09);
      // Dash lengths count in pen widths: at 20 pixels the pen is 1.8 wide, so dashes are 2.88
      // long and gaps 2.52. Flat caps keep the dashes from growing into the gaps.
      pen.setDashPattern({1.6, 1.4});
      pen.setCapStyle(Qt::FlatCap);
      p.setPen(pen);
      p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
      break;
    }
    case Kind::phoneWaves: {
      QRectF box(0, 0, s, s);
      QBrush fill(Brand::gradient(box));
      QRectF phone(s * 0.36, s * 0.12, s * 0.28, s * 0.76);
      QPainterPath body;
      body.addRoundedRect(phone, s * 0.06, s * 0.06);
      QPainterPath screen;
      screen.addRoundedRect(phone.adjusted(s * 0.035, s * 0.05, -s * 0.035, -s * 0.05), s * 0.03,
                            s * 0.03);
      // Cutting the screen out of the body leaves a frame, and the background shows through it.
      p.fillPath(body.subtracted(screen), fill);
      QPen wave(fill, s * 0.06, Qt::SolidLine, Qt::RoundCap);
      p.setPen(wave);
      for (int i = 0; i < 2; ++i) {
        double r = s * (0.12 + 0.1 * i);
        QPointF left(s * 0.28, s * 0.5);
        QPointF right(s * 0.72, s * 0.5);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // 135 to 225 degrees bulges left, -45 to 45 bulges right.
        p.drawArc(QRectF(left.x() - r, left.y() - r, 2 * r, 2 * r), 135 * 16, 90 * 16);
        p.drawArc(QRectF(right.x() - r, right.y() - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
      }
      break;
    }
  }
}

}  // namespace zyno
