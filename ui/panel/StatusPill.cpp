// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/StatusPill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"

namespace zyno {

namespace {

// The dot left of the label.
class Dot : public QWidget {
 public:
  // Keeps no colour of its own: it asks the pill at each paint. The pill is also its parent, so
  // the pointer stays valid for the dot's life.
  explicit Dot(StatusPill* pill) : QWidget(pill), pill_(pill) { setFixedSize(6, 6); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pill_->color());
    p.drawEllipse(QRectF(rect()));
  }

 private:
  StatusPill* pill_;
};

}  // namespace

QColor StatusPill::color(PanelModel::Tone tone, const QPalette& palette) {
  using Tone = PanelModel::Tone;
  switch (tone) {
    case Tone::pink: return Brand::pink();
    case Tone::orange: return Brand::orange();
    case Tone::green: return Brand::green();
    // Leaves the switch for the return below, the one shade that depends on the palette.
    case Tone::secondary: break;
  }
  return Brand::secondary(palette);
}

StatusPill::StatusPill(QWidget* parent) : QWidget(parent) {
  setObjectName("statusPill");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(5);
  row->addWidget(new Dot(this), 0, Qt::AlignVCenter);
  label_ = new QLabel(this);
  label_->setObjectName("statusLabel");
  label_->setFont(Fonts::system(11, QFont::Medium));
  row->addWidget(label_, 0, Qt::AlignVCenter);
  // Gives the pill a label and colour before the first poll. It must come after label_ is made,
  // and it gets past the early return because shown_ is still empty.
  setStatus(PanelModel::pill(HostController::Status::Kind::starting));
}

void StatusPill::setStatus(const PanelModel::Pill& pill) {
  // The panel sets its status on every poll; a repaint of the same pill would
  // be damage on the screen, which the host streams.
  if (shown_ && pill == *shown_) return;
  shown_ = pill;
  color_ = color(pill.tone, palette());
  label_->setText(QString::fromStdString(pill.label));
  QPalette pal = label_->palette();
  // WindowText is the role a QLabel draws its text with.
  pal.setColor(QPalette::WindowText, color_);
  label_->setPalette(pal);
  // Repaints the capsule and the dot on it, both of which read color_, so color_ is set first.
  update();
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QColor fill = color_;
  // Replaces the alpha instead of multiplying it: the secondary colour's 0.55 becomes 0.12, not
  // 0.066.
  fill.setAlphaF(0.12f);
  p.setBrush(fill);
  // Half the height makes each end a semicircle: a pill 22 high gets a radius of 11.
  double r = height() / 2.0;
  p.drawRoundedRect(QRectF(rect()), r, r);
}

}  // namespace zyno
