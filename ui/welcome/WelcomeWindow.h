// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The first-run window, 760 by 520: the brand panel on the left, and on the
// right the three steps (see the screen, with "Share without asking" beside
// it where the desktop offers it; move the pointer and type; scan the
// code), each ticking itself as the controller's state says, over the
// "Done" / "Later" button, which Return presses too and which runs `close`
// (recording the welcome as seen). The title bar's close button only hides
// the window; either way the window is kept for the run. Beside the button,
// a line tells where the host is found once the window is gone: the tray
// where the desktop has one, else the applications menu, since a new start
// brings the panel back.
//
// Main thread; follows the controller through an observer.

#include <QWidget>
#include <functional>

#include "ui/UiContext.h"

class QLabel;
class QPushButton;

namespace zyno {

class QrTile;
class SwitchButton;
class WelcomeStep;

class WelcomeWindow : public QWidget {
 public:
  static constexpr const char* kLivesInTray = "Zyno Vivador lives in your system tray.";
  static constexpr const char* kOpenFromMenu = "Open Zyno Vivador from your applications menu.";

  WelcomeWindow(UiContext context, std::function<void()> close);

  void refresh();
  // Whether the desktop has a tray, as the shell's detector last said;
  // until it says so, none.
  void setTrayFound(bool found);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* makeBrandPanel();
  QWidget* makeSteps();

  UiContext context_;
  std::function<void()> close_;
  HostController::ObserverToken token_;

  WelcomeStep* screenStep_;
  WelcomeStep* inputStep_;
  WelcomeStep* scanStep_;
  QPushButton* allowScreen_;
  // "Share without asking", where the desktop offers it.
  QWidget* directRow_;
  SwitchButton* directSwitch_;
  QPushButton* allowInput_;
  QPushButton* staleHelp_ = nullptr;  // "Already enabled?", where offered
  QLabel* inputEnabled_;
  QrTile* qr_;
  QLabel* key_;
  QLabel* whereItLives_;
  QPushButton* done_;
};

}  // namespace zyno
