// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/AddressCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/style/Fonts.h"
#include "ui/style/TextStyle.h"

namespace zyno {

// Builds the parts that stay, a title, an empty rows layout and a hint, and fills the rows from
// the model in update(). A copy of the last model drawn decides whether anything is done: an equal
// one returns at once and leaves the row widgets alive, a different one replaces them all, with no
// matching of old rows to new.
AddressCard::AddressCard(QWidget* parent) : Card(parent) {
  setObjectName("addressCard");
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  auto* title =
      TextStyle::label(PanelModel::Addresses::title, Fonts::system(12, QFont::DemiBold), this);
  title->setObjectName("addressTitle");
  column->addWidget(title);
  rows_ = new QVBoxLayout;
  rows_->setSpacing(6);
  column->addLayout(rows_);
  hint_ = TextStyle::label(PanelModel::Addresses::tailscaleHint, Fonts::system(10.5), this,
                           TextStyle::tertiary, TextStyle::wraps);
  hint_->setObjectName("tailscaleHint");
  column->addWidget(hint_);
  setContent(column);
}

void AddressCard::update(const PanelModel::Addresses& addresses) {
  // built_ lets the first call through even if its model equals the default shown_; otherwise the
  // hint's visibility might not be set from the model.
  if (built_ && addresses == shown_) return;
  built_ = true;
  shown_ = addresses;
  // takeAt() hands the item to the caller and leaves its widget a child of the card, so both are
  // deleted here. Deleting the row widget takes its labels and inner layout with it.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) delete w;
    delete item;
  }
  for (size_t i = 0; i < addresses.rows.size(); ++i) {
    const auto& address = addresses.rows[i];
    auto* row = new QWidget(this);
    row->setObjectName(QString("addressRow%1").arg(i));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* kind = TextStyle::label(QString::fromStdString(address.label), Fonts::system(11), row,
                                  TextStyle::secondary);
    kind->setObjectName("addressLabel");
    line->addWidget(kind);
    line->addStretch(1);
    auto* ip = TextStyle::label(QString::fromStdString(address.ip), Fonts::fixed(11.5), row,
                                TextStyle::primary, TextStyle::selectable);
    ip->setObjectName("addressIp");
    line->addWidget(ip);
    rows_->addWidget(row);
  }
  hint_->setVisible(addresses.tailscaleHintShown);
}

}  // namespace zyno
