// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's face on a desktop: decides at start whether the welcome window
// shows (until it was dismissed with its own button once and both
// permissions are granted: "didOnboard" in the defaults; for someone
// onboarded, once the privacy backend has answered), waits for a tray and
// then shows the icon, whose clicks toggle the panel next to it; with no
// tray yet at start, shows the panel as an ordinary window. The welcome
// window learns when a tray is found, to say where the host lives. A later
// start of the program brings the panel up (showPanel()). Each time the
// application becomes active the permission flags are read again.
//
// Main thread, with the QApplication made; make it after the controller.

#include <QRect>
#include <functional>
#include <memory>
#include <optional>

#include "platform/DefaultsStore.h"
#include "ui/UiContext.h"

class QObject;

namespace zyno {

class PanelWindow;
class TrayDetector;
class TrayIcon;
class WelcomeWindow;

class AppShell {
 public:
  static constexpr const char* kDidOnboardKey = "didOnboard";
  // How long the welcome check of someone onboarded waits for the privacy
  // backend's first answer before it decides on what is known. The portal
  // restores a kept grant without a dialog in a few bus round trips, but at
  // login (the usual start) it may first be started by D-Bus activation
  // with PipeWire and the desktop's portal backend, which takes a second or
  // two on a busy session; five seconds covers that, and someone who has a
  // dialog to answer instead still sees the welcome soon after it.
  static constexpr Duration kAnswerWait = std::chrono::seconds(5);
  // How long after the first windows were shown (the welcome window, the
  // panel where there is no tray) onFirstWindows runs: a compositor maps a
  // window a few frames after it is shown, and a dialog of the desktop's
  // asked for after that opens above it.
  static constexpr Duration kFirstWindowsSettle = std::chrono::milliseconds(250);

  // `trayProbe` tells whether a tray exists now (TrayProbe::anyTray in the
  // app; tests give their own).
  AppShell(UiContext context, DefaultsStore& defaults, std::function<bool()> trayProbe);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // Runs once, kFirstWindowsSettle after start() showed what it shows at
  // once (where the desktop's screen-sharing request starts, so that its
  // dialog is not covered). Set before start().
  void setOnFirstWindows(std::function<void()> onFirstWindows) {
    onFirstWindows_ = std::move(onFirstWindows);
  }
  // The welcome check now; the tray detection as tasks of the main queue.
  void start();
  // Brings the panel up: next to the tray icon when there is one, else as a
  // window in front.
  void showPanel();

  // For tests: what exists so far (null until made).
  PanelWindow* panelWindow() const { return panel_.get(); }
  WelcomeWindow* welcomeWindow() const { return welcome_.get(); }
  TrayIcon* trayIcon() const { return tray_.get(); }

 private:
  // `quietly`: the first showing neither takes the input nor raises it
  // (the desktop's own dialog asks something meanwhile).
  void showWelcome(bool quietly = false);
  // Shows the welcome unless both permissions are granted; the first call
  // decides, later ones do nothing. `readAgain`: read the permissions
  // before, as the answer may have come since the controller's last poll.
  void welcomeCheck(bool readAgain);
  void trayFound();
  void firstProbeAnswered(bool tray);
  PanelWindow& panel();
  void togglePanel(const std::optional<QRect>& icon);

  UiContext context_;
  DefaultsStore& defaults_;
  std::function<bool()> probe_;
  std::function<void()> onFirstWindows_;
  TaskHandle firstWindowsWait_;
  std::unique_ptr<TrayDetector> detector_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<PanelWindow> panel_;
  std::unique_ptr<WelcomeWindow> welcome_;
  std::optional<QRect> lastIcon_;
  bool firstProbeDone_ = false;
  bool welcomeChecked_ = false;
  ObserverToken answers_;
  TaskHandle answerWait_;
  HostController::ObserverToken token_;
  std::unique_ptr<QObject> activation_;
};

}  // namespace zyno
