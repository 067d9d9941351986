// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/AppShell.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <utility>

#include "base/Error.h"
#include "base/ThreadCheck.h"
#include "ui/panel/PanelWindow.h"
#include "ui/tray/TrayDetector.h"
#include "ui/tray/TrayIcon.h"
#include "ui/welcome/WelcomeWindow.h"

namespace zyno {

AppShell::AppShell(UiContext context, DefaultsStore& defaults, std::function<bool()> trayProbe)
    : context_(std::move(context)), defaults_(defaults), probe_(std::move(trayProbe)) {}

AppShell::~AppShell() {
  // The pending welcome check, the detector's tasks and the windows'
  // observers go before the rest.
  answers_.reset();
  answerWait_.cancel();
  firstWindowsWait_.cancel();
  detector_.reset();
  tray_.reset();
  welcome_.reset();
  panel_.reset();
}

void AppShell::start() {
  ZYNO_DCHECK_ON(context_.mainQueue);
  bool onboarded = defaults_.boolean(kDidOnboardKey).value_or(false);
  if (!onboarded) {
    welcomeChecked_ = true;
    showWelcome();
  } else if (context_.privacy.answered()) {
    welcomeCheck(false);
  } else {
    // The flags published so far only say that nobody has answered yet.
    answers_ = context_.privacy.observeAnswers(*context_.mainQueue, [this] { welcomeCheck(true); });
    answerWait_ = context_.mainQueue->postAfter(kAnswerWait, [this] { welcomeCheck(true); });
  }

  detector_ = std::make_unique<TrayDetector>(
      context_.mainQueue,
      [this] {
        bool tray = probe_ && probe_();
        if (!firstProbeDone_) firstProbeAnswered(tray);
        return tray;
      },
      [this] { trayFound(); });
  detector_->start();

  token_ = context_.controller->observe([this](HostController::Property p) {
    if (p == HostController::Property::status && tray_) {
      tray_->setConnected(context_.controller->status().kind ==
                          HostController::Status::Kind::connected);
    }
  });

  // The application comes to the front: a grant made elsewhere shows at
  // once. Through the queue, as the controller wants its main queue.
  activation_ = std::make_unique<QObject>();
  std::weak_ptr<HostController> weak = context_.controller;
  auto queue = context_.mainQueue;
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, activation_.get(),
                   [weak, queue](Qt::ApplicationState state) {
                     if (state != Qt::ApplicationActive) return;
                     queue->post([weak] {
                       if (auto controller = weak.lock()) controller->refreshAccess();
                     });
                   });
}

void AppShell::welcomeCheck(bool readAgain) {
  if (welcomeChecked_) return;
  welcomeChecked_ = true;
  answers_.reset();
  answerWait_.cancel();
  if (readAgain) context_.controller->refreshAccess();
  const HostController& c = *context_.controller;
  // Still unanswered at the end of the wait, the desktop's dialog is most
  // likely up, asking: the welcome opens behind it rather than over it.
  if (!(c.screenAccess() && c.accessibilityAccess())) showWelcome(!context_.privacy.answered());
}

void AppShell::firstProbeAnswered(bool tray) {
  firstProbeDone_ = true;
  // Without a tray the panel is the host's only presence on screen.
  if (!tray) panel().showWindow();
  if (onFirstWindows_) {
    firstWindowsWait_ = context_.mainQueue->postAfter(kFirstWindowsSettle, [this] {
      if (auto run = std::exchange(onFirstWindows_, {})) run();
    });
  }
}

void AppShell::trayFound() {
  tray_ =
      std::make_unique<TrayIcon>([this](const std::optional<QRect>& icon) { togglePanel(icon); });
  tray_->setConnected(context_.controller->status().kind ==
                      HostController::Status::Kind::connected);
  if (welcome_) welcome_->setTrayFound(true);
}

void AppShell::togglePanel(const std::optional<QRect>& icon) {
  if (icon) lastIcon_ = icon;
  panel().togglePopup(icon);
}

void AppShell::showPanel() {
  ZYNO_DCHECK_ON(context_.mainQueue);
  if (tray_) {
    panel().showPopup(lastIcon_);
  } else {
    panel().showWindow();
  }
}

PanelWindow& AppShell::panel() {
  if (!panel_) panel_ = std::make_unique<PanelWindow>(context_);
  return *panel_;
}

void AppShell::showWelcome(bool quietly) {
  if (welcome_) {
    welcome_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    welcome_->show();
    welcome_->raise();
    welcome_->activateWindow();
    return;
  }
  welcome_ = std::make_unique<WelcomeWindow>(context_, [this] {
    try {
      defaults_.setBoolean(kDidOnboardKey, true);
    } catch (const Error&) {
      // The store keeps the value for this run; the next start asks again.
    }
    welcome_->close();
  });
  welcome_->setTrayFound(tray_ != nullptr);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    welcome_->move(screen->availableGeometry().center() - welcome_->rect().center());
  }
  if (quietly) {
    welcome_->setAttribute(Qt::WA_ShowWithoutActivating);
    welcome_->show();
    return;
  }
  welcome_->show();
  welcome_->raise();
  welcome_->activateWindow();
}

}  // namespace zyno
