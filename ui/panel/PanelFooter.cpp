// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PanelFooter.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>

#include "ui/style/Fonts.h"
#include "ui/style/SmallButton.h"

namespace zyno {

// Puts a checkbox and a quit button at the two ends of a row and passes their clicks to the
// functions given at construction. The checkbox's position is set again from the model in
// update().
PanelFooter::PanelFooter(std::function<void(bool)> setLaunchAtLogin, std::function<void()> quit,
                         QWidget* parent)
    : QWidget(parent) {
  setObjectName("footer");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  login_ = new QCheckBox(PanelModel::Footer::openAtLogin, this);
  login_->setObjectName("openAtLogin");
  login_->setFont(Fonts::system(11.5));
  // Focus comes by the Tab key only, so a mouse click does not move it here.
  login_->setFocusPolicy(Qt::TabFocus);
  // clicked is emitted for the user's flips and not by setChecked(), so update() does not call the
  // setter back.
  QObject::connect(login_, &QCheckBox::clicked, this, [set = std::move(setLaunchAtLogin)](bool on) {
    if (set) set(on);
  });
  row->addWidget(login_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* button = SmallButton::borderless(PanelModel::Footer::quit, 11.5, "quit", this);
  QObject::connect(button, &QPushButton::clicked, this, [quit = std::move(quit)] {
    if (quit) quit();
  });
  row->addWidget(button, 0, Qt::AlignVCenter);
}

void PanelFooter::update(const PanelModel::Footer& footer) {
  login_->setChecked(footer.launchAtLogin);
}

}  // namespace zyno
