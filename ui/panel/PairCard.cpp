// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PairCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"
#include "ui/style/QrTile.h"
#include "ui/style/SmallButton.h"
#include "ui/style/TextStyle.h"

namespace zyno {

PairCard::PairCard(std::function<void()> copyKey, std::function<void()> newKey, QWidget* parent)
    : Card(parent) {
  setObjectName("pairCard");
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  qr_ = new QrTile(112, this);
  qr_->setObjectName("pairQr");
  row->addWidget(qr_, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  auto* title = TextStyle::label(PanelModel::Pair::title, Fonts::system(13, QFont::DemiBold), this);
  title->setObjectName("pairTitle");
  column->addWidget(title);
  hint_ = TextStyle::label(PanelModel::Pair::hint, Fonts::system(11), this, TextStyle::secondary,
                           TextStyle::wraps);
  hint_->setObjectName("pairHint");
  column->addWidget(hint_);
  column->addSpacing(2);
  key_ = TextStyle::label({}, Fonts::fixed(12.5, QFont::Medium), this, TextStyle::primary,
                          TextStyle::selectable);
  key_->setObjectName("pairingKey");
  column->addWidget(key_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  copy_ = SmallButton::make(PanelModel::Pair::copyKey, "copyKey", this);
  QObject::connect(copy_, &QPushButton::clicked, this, [copyKey = std::move(copyKey)] {
    if (copyKey) copyKey();
  });
  buttons->addWidget(copy_);
  fresh_ = SmallButton::make(PanelModel::Pair::newKey, "newKey", this);
  fresh_->setToolTip(PanelModel::Pair::newKeyTip);
  QObject::connect(fresh_, &QPushButton::clicked, this, [newKey = std::move(newKey)] {
    if (newKey) newKey();
  });
  buttons->addWidget(fresh_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  notSaved_ = TextStyle::label(PanelModel::Pair::keyNotSaved, Fonts::system(11), this,
                               TextStyle::primary, TextStyle::wraps);
  notSaved_->setObjectName("keyNotSaved");
  // In the tone of the header's "Offline": something the user asked for did
  // not happen.
  QPalette warning = notSaved_->palette();
  warning.setColor(QPalette::WindowText, Brand::orange());
  notSaved_->setPalette(warning);
  // Its height is known from the column's fixed width; the panel sizes itself
  // before it is first shown, when the row's layout would still give it less.
  notSaved_->setMinimumHeight(notSaved_->heightForWidth(kKeyWidth));
  notSaved_->setVisible(false);
  column->addWidget(notSaved_);
  // Nothing failed: the key works and is saved, only not where it belongs yet.
  aside_ = TextStyle::label(PanelModel::Pair::keyAside, Fonts::system(11), this,
                            TextStyle::secondary, TextStyle::wraps);
  aside_->setObjectName("keyAside");
  aside_->setMinimumHeight(aside_->heightForWidth(kKeyWidth));
  aside_->setVisible(false);
  column->addWidget(aside_);
  locked_ = TextStyle::label(PanelModel::Pair::keyLocked, Fonts::system(11), this,
                             TextStyle::secondary, TextStyle::wraps);
  locked_->setObjectName("keyLocked");
  locked_->setMinimumHeight(locked_->heightForWidth(kKeyWidth));
  locked_->setVisible(false);
  column->addWidget(locked_);
  column->addStretch(1);
  row->addLayout(column, 1);
  setContent(row);
}

void PairCard::update(const PanelModel::Pair& pair) {
  QString key = QString::fromStdString(pair.key);
  if (key != key_->text()) {
    key_->setText(key);
    key_->setFont(TextStyle::fitted(
        key, [](double px) { return Fonts::fixed(px, QFont::Medium); }, 12.5, 10, kKeyWidth));
  }
  qr_->setLink(pair.link);
  QString hint = QString::fromStdString(pair.hintText);
  if (hint != hint_->text()) {
    hint_->setText(hint);
    // As for the lines below: the panel may size itself before the row's
    // layout gives the new text its height.
    hint_->setMinimumHeight(hint_->heightForWidth(kKeyWidth));
  }
  copy_->setText(QString::fromStdString(pair.copyLabel));
  notSaved_->setVisible(pair.keyNotSavedShown);
  aside_->setVisible(pair.keyAsideShown);
  locked_->setVisible(pair.keyLockedShown);
  // A code or a key to copy would pair a device with no key at all.
  if (!pair.hasKey) qr_->setVisible(false);
  key_->setVisible(pair.hasKey);
  copy_->setEnabled(pair.hasKey);
  fresh_->setEnabled(pair.hasKey);
}

}  // namespace zyno
