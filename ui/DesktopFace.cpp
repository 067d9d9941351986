// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/DesktopFace.h"

#include "ui/SingleInstance.h"
#include "ui/tray/TrayProbe.h"

namespace zyno {

DesktopFace::DesktopFace(std::shared_ptr<HostController> controller, HostPlatform host,
                         SingleInstance& instance, PanelActions actions)
    : controller_(controller),
      mainQueue_(host.mainQueue),
      instance_(instance),
      shell_(
          UiContext{controller, host.mainQueue, host.pasteboard, host.privacy, std::move(actions)},
          host.defaults, [] { return TrayProbe::anyTray(); }),
      alive_(std::make_shared<DesktopFace*>(this)) {
  std::weak_ptr<DesktopFace*> alive = alive_;
  auto startLater = [alive] {
    if (auto self = alive.lock()) (*self)->start();
  };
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
