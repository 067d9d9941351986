// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An on/off switch of the "mini" size (26 by 15): a track in the brand pink
// when on, grey when off, with a white knob. Checkable; the label is kept
// for accessibility and never drawn.
//
// Main thread.

#include <QAbstractButton>

namespace zyno {

class SwitchButton : public QAbstractButton {
 public:
  explicit SwitchButton(const QString& accessibleName, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {26, 15}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zyno
