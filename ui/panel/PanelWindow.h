// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window that holds the menu panel, in one of two forms: a frameless
// popup next to the tray icon (closed by Escape, by a click elsewhere or when
// it loses focus), or, with no tray, an ordinary window titled "Zyno
// Vivador". The panel inside is made once and kept.
//
// Main thread.

#include <QRect>
#include <QWidget>
#include <optional>

#include "ui/UiContext.h"

namespace zyno {

class MenuPanel;

class PanelWindow : public QWidget {
 public:
  explicit PanelWindow(UiContext context);

  MenuPanel* panel() const { return panel_; }
  bool isPopup() const { return popup_; }

  // Shows the popup next to `icon` (or next to the pointer when its
  // geometry is unknown), or hides it when it is showing.
  void togglePopup(const std::optional<QRect>& icon);
  void showPopup(const std::optional<QRect>& icon);
  // Shows the ordinary window and brings it to the front.
  void showWindow();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setPopup(bool popup);

  MenuPanel* panel_;
  bool popup_ = false;
};

}  // namespace zyno
