// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Vivador by address": one row per address of the model, the kind of
// network on the left and the address on the right, and the Tailscale hint
// where the model shows it. The rows are made again only when they change.
//
// Main thread.

#include "ui/panel/Card.h"
#include "ui/panel/PanelModel.h"

class QLabel;
class QVBoxLayout;

namespace zyno {

class AddressCard : public Card {
 public:
  explicit AddressCard(QWidget* parent = nullptr);
  void update(const PanelModel::Addresses& addresses);

 private:
  QVBoxLayout* rows_;
  QLabel* hint_;
  PanelModel::Addresses shown_;
  bool built_ = false;
};

}  // namespace zyno
