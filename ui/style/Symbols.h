// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few symbols the panel and the welcome window show, drawn with
// QPainter at the size asked for: a filled circle with a check mark
// (granted), a dashed circle (missing), a phone sending radio waves (the
// connected device), a bare check mark (a done step).
//
// Main thread.

#include <QColor>
#include <QWidget>

namespace zyno {

class SymbolView : public QWidget {
 public:
  enum class Kind { checkmarkCircleFill, circleDashed, phoneWaves };

  SymbolView(Kind kind, int size, QWidget* parent = nullptr);
  void setKind(Kind kind);
  Kind kind() const { return kind_; }
  // The colour of the circles; the phone is always drawn in the brand gradient.
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
  QColor color_;
};

}  // namespace zyno
