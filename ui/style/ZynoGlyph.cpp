// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/ZynoGlyph.h"

#include <QPainter>
#include <QPainterPathStroker>

namespace zyno::ZynoGlyph {

namespace {

// Builds a kite from three paths, body, spars and tail, whose points are fractions of a rectangle.
// draw() strokes them with the caller's painter, and image() runs it on a transparent image.
// trayImage() first fills a dark shape grown from coverage(), then calls draw() in white on top.
// coverage() and draw() use the same widths and the same choice of parts, so a change to one needs
// the same change in the other.
constexpr double kBodyWidth = 1.5;
constexpr double kSparWidth = 1.0;
constexpr double kTailWidth = 1.3;

// Maps fractions of the rectangle to a point: x 0.55 in a rectangle 18 wide with its left at 0
// gives 9.9.
QPointF at(const QRectF& r, double x, double y) {
  return {r.left() + x * r.width(), r.top() + y * r.height()};
}

QPen pen(const QColor& color, double width) {
  QPen p(color, width);
  p.setJoinStyle(Qt::RoundJoin);
  p.setCapStyle(Qt::RoundCap);
  return p;
}

// Everything the glyph covers, as one area: what the tray's outline traces.
QPainterPath coverage(const QRectF& rect, bool filled, double scale) {
  QPainterPathStroker stroker;
  stroker.setJoinStyle(Qt::RoundJoin);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setWidth(kBodyWidth * scale);
  QPainterPath area = stroker.createStroke(body(rect));
  // createStroke() covers just the line around the body, so the solid form has to add the
  // interior.
  if (filled) area = area.united(body(rect));
  stroker.setWidth(kTailWidth * scale);
  area = area.united(stroker.createStroke(tail(rect)));
  if (!filled) {
    stroker.setWidth(kSparWidth * scale);
    area = area.united(stroker.createStroke(spars(rect)));
  }
  return area;
}

}  // namespace

QPainterPath body(const QRectF& r) {
  QPainterPath path;
  path.moveTo(at(r, 0.55, 0.06));
  path.lineTo(at(r, 0.92, 0.40));
  path.lineTo(at(r, 0.55, 0.70));
  path.lineTo(at(r, 0.30, 0.34));
  path.closeSubpath();
  return path;
}

QPainterPath spars(const QRectF& r) {
  QPainterPath path;
  path.moveTo(at(r, 0.30, 0.34));
  path.lineTo(at(r, 0.92, 0.40));
  path.moveTo(at(r, 0.55, 0.06));
  path.lineTo(at(r, 0.55, 0.70));
  return path;
}

QPainterPath tail(const QRectF& r) {
  QPainterPath path;
  path.moveTo(at(r, 0.55, 0.70));
  path.cubicTo(at(r, 0.45, 0.95), at(r, 0.25, 0.75), at(r, 0.10, 0.94));
  return path;
}

void draw(QPainter& painter, const QRectF& rect, bool filled, const QColor& color,
          double lineScale) {
  // Saving and restoring keeps the caller's pen, brush and render hints unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(pen(color, kBodyWidth * lineScale));
  painter.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
  painter.drawPath(body(rect));
  painter.setBrush(Qt::NoBrush);
  if (!filled) {
    painter.setPen(pen(color, kSparWidth * lineScale));
    painter.drawPath(spars(rect));
  }
  painter.setPen(pen(color, kTailWidth * lineScale));
  painter.drawPath(tail(rect));
  painter.restore();
}

QImage image(bool filled, int size, const QColor& color, double devicePixelRatio) {
  // Rounds to the nearest whole pixel: 18 at a ratio of 1.25 is 22.5 and gives 23.
  int pixels = static_cast<int>(size * devicePixelRatio + 0.5);
  QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(devicePixelRatio);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  draw(painter, QRectF(0, 0, size, size), filled, color);
  return out;
}

QImage trayImage(bool filled, int pixels) {
  QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  const double scale = pixels / 18.0;
  // Inset by the outline so that it stays inside the image.
  QRectF rect(1, 1, pixels - 2, pixels - 2);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPathStroker outline;
  // The stroke is centred on the edge of the area, so a width of 2 puts one pixel outside it,
  // which the inset above leaves room for.
  outline.setWidth(2.0);
  outline.setJoinStyle(Qt::RoundJoin);
  QPainterPath area = coverage(rect, filled, scale);
  painter.fillPath(outline.createStroke(area).united(area), QColor(0, 0, 0, 200));
  draw(painter, rect, filled, Qt::white, scale);
  return out;
}

}  // namespace zyno::ZynoGlyph
