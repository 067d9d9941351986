// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every view of the host's face works with: the controller (state and
// actions), its main queue (for the views' own delayed work, so tests run it
// on virtual time), the host's pasteboard ("Copy key"), the permission
// checks behind "Allow", and the actions the app fills in. The referenced
// objects outlive every view.
//
// Main thread: the views call the controller and the services only there.

#include <memory>

#include "host/HostController.h"
#include "platform/Pasteboard.h"
#include "platform/PrivacyAccess.h"
#include "ui/panel/PanelActions.h"

namespace zyno {

struct UiContext {
  std::shared_ptr<HostController> controller;
  std::shared_ptr<SerialQueue> mainQueue;
  Pasteboard& pasteboard;
  PrivacyAccess& privacy;
  PanelActions actions;
};

}  // namespace zyno
