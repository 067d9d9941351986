// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/GlyphTile.h"

#include <QPainter>

#include "ui/style/Brand.h"
#include "ui/style/ZynoGlyph.h"

namespace zyno {

GlyphTile::GlyphTile(int tile, int radius, int glyph, QWidget* parent)
    : QWidget(parent), radius_(radius), glyph_(glyph), tile_(true) {
  setFixedSize(tile, tile);
}

// The radius of 0 is never used, since paintEvent() draws the box only when tile_ is set.
GlyphTile::GlyphTile(int glyph, QWidget* parent)
    : QWidget(parent), radius_(0), glyph_(glyph), tile_(false) {
  setFixedSize(glyph, glyph);
}

void GlyphTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF box(rect());
  if (tile_) {
    p.setPen(Qt::NoPen);
    p.setBrush(Brand::gradient(box));
    p.drawRoundedRect(box, radius_, radius_);
  }
  // Centres the glyph: 18 in a tile of 30 starts at 6, and 17 at 6.5, which dividing by 2.0
  // preserves. A bare glyph starts at 0.
  QRectF glyph((width() - glyph_) / 2.0, (height() - glyph_) / 2.0, glyph_, glyph_);
  ZynoGlyph::draw(p, glyph, true, Qt::white);
}

}  // namespace zyno
