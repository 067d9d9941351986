// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/style/QrTile.h"

#include <QPainter>

#include "ui/style/QRCode.h"

namespace zyno {

namespace {
// Shows a link as a QR code on a white tile. setLink() makes the image and decides whether the
// widget is visible, and paintEvent() only scales and draws what it left.
constexpr int kPadding = 6;
}

QrTile::QrTile(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size + 2 * kPadding, size + 2 * kPadding);
  setVisible(false);
}

void QrTile::setLink(const std::string& link) {
  // A link that could not be encoded leaves a null image, so setting it again tries once more.
  if (link == link_ && !image_.isNull()) return;
  link_ = link;
  auto made = QRCode::image(link, size_, devicePixelRatioF());
  image_ = made ? *made : QImage();
  setVisible(!image_.isNull());
  update();
}

void QrTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()), 10, 10);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(QRectF(kPadding, kPadding, size_, size_), image_);
}

}  // namespace zyno
