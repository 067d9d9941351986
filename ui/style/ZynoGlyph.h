// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's glyph: a kite-shaped body with two spars and a tail,
// drawn from its geometry in a square. Solid form: the filled body and the
// tail; outline form: the stroked body, the spars and the tail.
//
// Line widths are those of the 18-pixel drawing; `lineScale` multiplies them
// (the tray draws the 18-pixel icon at the size the tray asks for).
//
// Main thread or any thread that owns the QPainter.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace zyno::ZynoGlyph {

// The body's closed outline, the two spars and the tail, in `rect`.
QPainterPath body(const QRectF& rect);
QPainterPath spars(const QRectF& rect);
QPainterPath tail(const QRectF& rect);

// Draws the glyph in `color` into `rect`.
void draw(QPainter& painter, const QRectF& rect, bool filled, const QColor& color,
          double lineScale = 1.0);

// A transparent square image of `size` logical pixels at `devicePixelRatio`.
QImage image(bool filled, int size, const QColor& color, double devicePixelRatio = 1.0);

// The tray's form at `pixels`: white, with a one-pixel dark outline around
// every line and area, so it reads on light and dark panels alike.
QImage trayImage(bool filled, int pixels);

}  // namespace zyno::ZynoGlyph
