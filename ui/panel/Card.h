// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The common container of the panel's cards: its content with 12 pixels of
// padding, the full width, on the text colour at 5 % in a rounded rectangle
// of radius 12.
//
// Main thread.

#include <QFrame>

namespace zyno {

class Card : public QFrame {
 public:
  explicit Card(QWidget* parent = nullptr);
  // Installs the card's content with its 12 pixels of padding.
  void setContent(QLayout* layout);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zyno
