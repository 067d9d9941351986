// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The host's face on a desktop (ui/AppShell), started once the host is
// reachable: the windows and the icon take a few tens of milliseconds to
// make, and a device should not wait for them. It starts at the first
// status past "starting" (ready, or an error the panel must show), and at
// the latest a second after the controller was made. `onFirstWindows` runs
// once its first windows are up (AppShell::setOnFirstWindows).
//
// Main thread; made after the controller, destroyed before it.

#include <memory>

#include "base/AliveGuard.h"
#include "host/HostController.h"
#include "host/HostPlatform.h"
#include "ui/AppShell.h"

namespace zyno {

class SingleInstance;

class DesktopFace {
 public:
  static constexpr Duration kLatestStart = std::chrono::seconds(1);

  DesktopFace(std::shared_ptr<HostController> controller, HostPlatform host,
              SingleInstance& instance, PanelActions actions,
              std::function<void()> onFirstWindows = {});
  ~DesktopFace();
  DesktopFace(const DesktopFace&) = delete;
  DesktopFace& operator=(const DesktopFace&) = delete;

 private:
  void start();

  std::shared_ptr<HostController> controller_;
  std::shared_ptr<SerialQueue> mainQueue_;
  SingleInstance& instance_;
  AppShell shell_;
  bool started_ = false;
  bool showAsked_ = false;
  HostController::ObserverToken token_;
  TaskHandle latest_;
  AliveGuard<DesktopFace> alive_;
};

}  // namespace zyno
