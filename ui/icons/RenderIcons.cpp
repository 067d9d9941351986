// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-render-icons OUT: the application icon in the hicolor theme's layout
// under OUT (PNGs from 16 to 512 pixels and the scalable SVG), drawn by the
// same code as the panel header's brand tile, so the menu, the dock and the
// tray show one glyph. Run at build time on the offscreen platform.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "ui/style/Brand.h"
#include "ui/style/ZynoGlyph.h"

namespace {

constexpr const char* kIconName = "com.zynovivador.Host";
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// The brand tile filling a `size` square: the gradient's rounded square and
// the solid white glyph on it. The line widths grow with the glyph, whose
// drawing is made for 18 pixels.
void paintIcon(QPainter& painter, double size) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0, 0, size, size);
  const double radius = size * 0.225;
  painter.setPen(Qt::NoPen);
  painter.setBrush(zyno::Brand::gradient(box));
  painter.drawRoundedRect(box, radius, radius);
  const double glyph = size * 0.64;
  const QRectF glyphRect((size - glyph) / 2, (size - glyph) / 2, glyph, glyph);
  zyno::ZynoGlyph::draw(painter, glyphRect, true, Qt::white, glyph / 18.0);
}

bool writePng(const QDir& out, int size) {
  const QString dir = QString("hicolor/%1x%1/apps").arg(size);
  if (!out.mkpath(dir)) return false;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    paintIcon(painter, size);
  }
  return image.save(out.filePath(dir + "/" + kIconName + ".png"), "PNG");
}

bool writeSvg(const QDir& out) {
  const QString dir = "hicolor/scalable/apps";
  if (!out.mkpath(dir)) return false;
  constexpr int kSize = 128;
  QSvgGenerator svg;
  svg.setFileName(out.filePath(dir + "/" + kIconName + ".svg"));
  svg.setSize(QSize(kSize, kSize));
  svg.setViewBox(QRect(0, 0, kSize, kSize));
  svg.setTitle("Zyno Vivador");
  svg.setResolution(96);
  QPainter painter;
  if (!painter.begin(&svg)) return false;
  paintIcon(painter, kSize);
  return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zyno-render-icons OUTPUT-FOLDER\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int size : kSizes) {
    if (!writePng(out, size)) {
      std::fprintf(stderr, "zyno-render-icons: cannot write the %d-pixel icon\n", size);
      return 1;
    }
  }
  if (!writeSvg(out)) {
    std::fprintf(stderr, "zyno-render-icons: cannot write the SVG icon\n");
    return 1;
  }
  return 0;
}
