// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PanelHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/panel/StatusPill.h"
#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"
#include "ui/style/GlyphTile.h"
#include "ui/style/TextStyle.h"

namespace zyno {

// Lays out a tile, two stacked texts and a pill in one row. The tile and the title stay as built;
// update() hands the model's name and status to the other two.
PanelHeader::PanelHeader(QWidget* parent) : QWidget(parent) {
  setObjectName("header");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* tile = new GlyphTile(30, 8, 18, this);
  tile->setObjectName("headerTile");
  row->addWidget(tile, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  auto* title =
      TextStyle::label(PanelModel::Header::title, Fonts::system(15, QFont::DemiBold), this);
  title->setObjectName("headerTitle");
  column->addWidget(title);
  // Empty until the first update(), which MenuPanel makes at the end of its own constructor.
  name_ = TextStyle::label({}, Fonts::system(11), this, TextStyle::secondary);
  name_->setObjectName("computerName");
  column->addWidget(name_);
  row->addLayout(column);
  // The stretch takes the spare width, which keeps the texts beside the tile and pushes the pill
  // to the far edge.
  row->addStretch(1);
  pill_ = new StatusPill(this);
  row->addWidget(pill_, 0, Qt::AlignVCenter);
}

void PanelHeader::update(const PanelModel::Header& header) {
  name_->setText(QString::fromStdString(header.computerName));
  pill_->setStatus(header.status);
}

}  // namespace zyno
