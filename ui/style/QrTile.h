// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The QR code of a link on a white rounded tile: the image drawn without
// smoothing at `size` pixels with 6 pixels of padding, corner radius 10.
// Hidden when the link cannot be encoded.
//
// Main thread.

#include <QImage>
#include <QWidget>
#include <string>

namespace zyno {

class QrTile : public QWidget {
 public:
  QrTile(int size, QWidget* parent = nullptr);
  // Makes the image again only for a new link.
  void setLink(const std::string& link);
  const std::string& link() const { return link_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  std::string link_;
  QImage image_;
};

}  // namespace zyno
