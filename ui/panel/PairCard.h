// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Pair a device": the QR tile of the pairing link, the key in the fixed
// font, "Copy key" (or "Copied") and "New key", and below them, while a new
// key could not be saved, a line that says so; it draws the model's pair
// card. The QR image is made again only when the link changes.
//
// Main thread.

#include <functional>

#include "ui/panel/Card.h"
#include "ui/panel/PanelModel.h"

class QLabel;
class QPushButton;

namespace zyno {

class QrTile;

class PairCard : public Card {
 public:
  // The text column's width in a 340-pixel panel: the card inside the
  // panel's padding, less its own padding, the QR tile and the spacing.
  static constexpr int kKeyWidth = 340 - 2 * 16 - 2 * 12 - (112 + 2 * 6) - 14;

  PairCard(std::function<void()> copyKey, std::function<void()> newKey, QWidget* parent = nullptr);
  void update(const PanelModel::Pair& pair);

 private:
  QrTile* qr_;
  QLabel* hint_;
  QLabel* key_;
  QPushButton* copy_;
  QPushButton* fresh_;
  QLabel* notSaved_;
  QLabel* aside_;
  QLabel* locked_;
};

}  // namespace zyno
