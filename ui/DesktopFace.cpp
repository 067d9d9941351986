// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopFace.h"

#include "base/WeakCallback.h"
#include "ui/SingleInstance.h"
#include "ui/tray/TrayProbe.h"

namespace zyno {

DesktopFace::DesktopFace(std::shared_ptr<HostController> controller, HostPlatform host,
                         SingleInstance& instance, PanelActions actions,
                         std::function<void()> onFirstWindows)
    : controller_(controller),
      mainQueue_(host.mainQueue),
      instance_(instance),
      shell_(
          UiContext{controller, host.mainQueue, host.pasteboard, host.privacy, std::move(actions)},
          host.defaults, [] { return TrayProbe::anyTray(); }),
      alive_(this) {
  shell_.setOnFirstWindows(std::move(onFirstWindows));
  auto startLater = weakCall(alive_.weak(), &DesktopFace::start);
  // A later start of the program asks for the panel, maybe before ours is up.
  instance_.setOnShow([this] {
    showAsked_ = true;
    if (started_) shell_.showPanel();
  });
  if (controller_->status().kind != HostController::Status::Kind::starting) {
    mainQueue_->post(startLater);
    return;
  }
  // Posted, not run inside the controller's notification.
  token_ = controller_->observe([this, startLater](HostController::Property p) {
    if (p == HostController::Property::status &&
        controller_->status().kind != HostController::Status::Kind::starting) {
      mainQueue_->post(startLater);
    }
  });
  latest_ = mainQueue_->postAfter(kLatestStart, startLater);
}

DesktopFace::~DesktopFace() {
  instance_.setOnShow({});
  latest_.cancel();
}

void DesktopFace::start() {
  if (started_) return;
  started_ = true;
  token_.reset();
  latest_.cancel();
  shell_.start();
  if (showAsked_) shell_.showPanel();
}

}  // namespace zyno
