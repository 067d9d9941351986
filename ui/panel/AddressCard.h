// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Vivador by address": one row per address in the controller's order, the
// kind of network on the left and the address on the right, and the
// Tailscale hint while no address is a Tailscale one. The rows are made
// again only when the list changes.
//
// Main thread.

#include <QString>
#include <vector>

#include "system/NetworkInfo.h"
#include "ui/panel/Card.h"

class QLabel;
class QVBoxLayout;

namespace zyno {

class AddressCard : public Card {
 public:
  // "Tailscale", "Wi-Fi / Ethernet" for interfaces named en*, eth* or wl*,
  // else the interface's own name.
  static QString label(const NetworkInfo::Address& address);

  explicit AddressCard(QWidget* parent = nullptr);
  void update(const std::vector<NetworkInfo::Address>& addresses);

 private:
  QVBoxLayout* rows_;
  QLabel* hint_;
  std::vector<NetworkInfo::Address> shown_;
  bool built_ = false;
};

}  // namespace zyno
