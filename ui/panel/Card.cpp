// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/Card.h"

#include <QLayout>
#include <QPainter>

#include "ui/style/Brand.h"

namespace zyno {

// Paints a rounded fill behind the layout a derived card passes to setContent(), which is meant
// for one call, as QWidget keeps its first layout.
Card::Card(QWidget* parent) : QFrame(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::setContent(QLayout* layout) {
  layout->setContentsMargins(12, 12, 12, 12);
  setLayout(layout);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Reading the palette at each paint lets the fill follow a theme change.
  p.setBrush(Brand::cardFill(palette()));
  p.drawRoundedRect(QRectF(rect()), 12, 12);
}

}  // namespace zyno
