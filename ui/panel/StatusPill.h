// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The status badge of the panel's header: a dot and a label in the colour of
// the status, on that colour at 12 % in a capsule. The text of an error is
// never shown.
//
// Main thread.

#include <QColor>
#include <QString>
#include <QWidget>

#include "host/HostController.h"

class QLabel;

namespace zyno {

class StatusPill : public QWidget {
 public:
  struct Look {
    QString label;
    QColor color;
  };
  // "Live" in pink, "Offline" in orange, "Ready" in green, "Starting" in
  // the secondary colour of `palette`.
  static Look look(HostController::Status::Kind kind, const QPalette& palette);

  explicit StatusPill(QWidget* parent = nullptr);
  void setStatus(HostController::Status::Kind kind);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  QColor color_;
};

}  // namespace zyno
