// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/ConnectedCard.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/style/Fonts.h"
#include "ui/style/SmallButton.h"
#include "ui/style/Symbols.h"
#include "ui/style/TextStyle.h"

namespace zyno {

ConnectedCard::ConnectedCard(std::function<void()> disconnect, QWidget* parent) : Card(parent) {
  setObjectName("connectedCard");
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* phone = new SymbolView(SymbolView::Kind::phoneWaves, 22, this);
  phone->setObjectName("deviceSymbol");
  row->addWidget(phone, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  device_ = TextStyle::label({}, Fonts::system(13, QFont::DemiBold), this);
  device_->setObjectName("deviceName");
  column->addWidget(device_);
  // Desktop sans fonts draw their digits at one width, so the numbers of
  // the live line do not jitter in the system font.
  stats_ = TextStyle::label({}, Fonts::system(11), this, TextStyle::secondary);
  stats_->setObjectName("liveStats");
  // A long line is drawn smaller to fit; at the height of the full size it
  // moves nothing below it. The panel is on the screen it streams, and cards
  // that shifted by a pixel would be a frame of their own.
  stats_->setFixedHeight(QFontMetrics(Fonts::system(11)).height());
  column->addWidget(stats_);
  row->addLayout(column, 1);
  auto* button = SmallButton::make(PanelModel::Connected::disconnect, "disconnect", this);
  // The panel's width less its padding, the card's, the symbol, the two
  // spacings and the button: what the live line may take.
  textWidth_ = 340 - 2 * 16 - 2 * 12 - 22 - 2 * 12 - button->sizeHint().width();
  QObject::connect(button, &QPushButton::clicked, this, [disconnect = std::move(disconnect)] {
    if (disconnect) disconnect();
  });
  row->addWidget(button, 0, Qt::AlignVCenter);
  setContent(row);
}

void ConnectedCard::update(const PanelModel::Connected& connected) {
  device_->setText(QString::fromStdString(connected.device));
  QString line = QString::fromStdString(connected.stats);
  if (line != stats_->text()) {
    stats_->setText(line);
    stats_->setFont(TextStyle::fitted(
        line, [](double px) { return Fonts::system(px); }, 11, 9, textWidth_));
  }
}

}  // namespace zyno
