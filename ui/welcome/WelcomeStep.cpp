// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/welcome/WelcomeStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"
#include "ui/style/TextStyle.h"

namespace zyno {

// Lays out one numbered step: a badge on the left, and beside it a column with the title on top
// and room below for what the caller adds through content(). The nested Badge paints either the
// number or the check mark. WelcomeStep::setDone() keeps the flag for done() and hands it to the
// badge, which holds its own copy for painting, so the two change together.
class WelcomeStep::Badge : public QWidget {
 public:
  Badge(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(24, 24); }
  void setDone(bool done) {
    done_ = done;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF box(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(done_ ? QBrush(Brand::green()) : QBrush(Brand::gradient(box)));
    p.drawEllipse(box);
    if (done_) {
      // The check mark at 11 pixels, bold.
      QPainterPath check;
      // These points are fixed for the 24-pixel badge and do not scale with it; the mark spans 9
      // by 7 pixels.
      check.moveTo(7.5, 12.5);
      check.lineTo(10.5, 15.5);
      check.lineTo(16.5, 8.5);
      p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(check);
    } else {
      p.setPen(Qt::white);
      p.setFont(Fonts::system(12, QFont::Bold));
      p.drawText(box, Qt::AlignCenter, QString::number(number_));
    }
  }

 private:
  int number_;
  bool done_ = false;
};

WelcomeStep::WelcomeStep(int number, const QString& title, const char* objectName, QWidget* parent)
    : QWidget(parent) {
  setObjectName(objectName);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  badge_ = new Badge(number, this);
  badge_->setObjectName(QString(objectName) + "Badge");
  row->addWidget(badge_, 0, Qt::AlignTop);
  // Made without a parent; addLayout() below puts it under the row, which then owns it.
  content_ = new QVBoxLayout;
  content_->setSpacing(8);
  auto* t = TextStyle::label(title, Fonts::system(14, QFont::Medium), this);
  t->setObjectName(QString(objectName) + "Title");
  content_->addWidget(t);
  row->addLayout(content_, 1);
}

void WelcomeStep::setDone(bool done) {
  done_ = done;
  badge_->setDone(done);
}

}  // namespace zyno
