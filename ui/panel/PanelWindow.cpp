// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PanelWindow.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/panel/MenuPanel.h"
#include "ui/panel/PanelPlacement.h"

namespace zyno {

namespace {
constexpr Qt::WindowFlags kPopupFlags =
    Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
constexpr Qt::WindowFlags kWindowFlags =
    Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
}  // namespace

PanelWindow::PanelWindow(UiContext context) : QWidget(nullptr) {
  setObjectName("panelWindow");
  setWindowTitle("Zyno Vivador");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  panel_ = new MenuPanel(std::move(context), this);
  layout->addWidget(panel_);
  // The click that closes the popup must not reach the tray icon too, or
  // a click on the icon would close the panel and open it again.
  setAttribute(Qt::WA_NoMouseReplay);
  setWindowFlags(kWindowFlags);
}

void PanelWindow::setPopup(bool popup) {
  if (popup == popup_) return;
  popup_ = popup;
  // Changing the flags hides the window; the caller shows it again.
  setWindowFlags(popup ? kPopupFlags : kWindowFlags);
}

void PanelWindow::togglePopup(const std::optional<QRect>& icon) {
  if (isVisible()) {
    hide();
    return;
  }
  showPopup(icon);
}

void PanelWindow::showPopup(const std::optional<QRect>& icon) {
  setPopup(true);
  panel_->refresh();
  adjustSize();
  QPoint pointer = QCursor::pos();
  QScreen* screen = QGuiApplication::screenAt(icon ? icon->center() : pointer);
  if (!screen) screen = QGuiApplication::primaryScreen();
  move(PanelPlacement::topLeft(icon, pointer, screen->availableGeometry(), size()));
  show();
  raise();
  activateWindow();
}

void PanelWindow::showWindow() {
  setPopup(false);
  panel_->refresh();
  adjustSize();
  show();
  raise();
  activateWindow();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  if (popup_ && event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool PanelWindow::event(QEvent* event) {
  if (popup_ && event->type() == QEvent::WindowDeactivate && isVisible()) hide();
  return QWidget::event(event);
}

void PanelWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  if (popup_) {
    // A frameless popup needs an edge of its own against the desktop.
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.2f);
    p.setPen(edge);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

}  // namespace zyno
