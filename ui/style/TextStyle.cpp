// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/TextStyle.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>

#include "ui/style/Brand.h"

namespace zyno::TextStyle {

QLabel* label(const QString& text, const QFont& font, QWidget* parent, Level level, int flags) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setTextFormat(Qt::PlainText);
  // Word wrap makes the label's height follow its width (heightForWidth);
  // a size policy set afterwards would drop that.
  if (flags & wraps) l->setWordWrap(true);
  if (flags & selectable) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setCursor(Qt::IBeamCursor);
  }
  setLevel(l, level);
  return l;
}

QFont fitted(const QString& text, const std::function<QFont(double)>& make, double px, double minPx,
             double width) {
  const QStringList lines = text.split('\n');
  for (double size = px; size > minPx; size -= 0.25) {
    QFont font = make(size);
    QFontMetricsF metrics(font);
    bool fits = true;
    for (const QString& line : lines) fits = fits && metrics.horizontalAdvance(line) <= width;
    if (fits) return font;
  }
  return make(minPx);
}

void setLevel(QLabel* label, Level level) {
  // From the application's palette, so that setting a level twice does not
  // fade the text twice.
  QPalette pal = label->palette();
  QPalette base = QApplication::palette(label);
  QColor color = base.color(QPalette::WindowText);
  if (level == secondary) color = Brand::secondary(base);
  if (level == tertiary) color = Brand::tertiary(base);
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
}

}  // namespace zyno::TextStyle
