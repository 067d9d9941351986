// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status badge of the panel's header: a dot and the model's label in the
// colour of its tone, on that colour at 12 % in a capsule.
//
// Main thread.

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/panel/PanelModel.h"

class QLabel;

namespace zyno {

class StatusPill : public QWidget {
 public:
  // The brand's and the system's shades; secondary is `palette`'s.
  static QColor color(PanelModel::Tone tone, const QPalette& palette);

  explicit StatusPill(QWidget* parent = nullptr);
  void setStatus(const PanelModel::Pill& pill);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  QColor color_;
  std::optional<PanelModel::Pill> shown_;
};

}  // namespace zyno
