// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The short dialog "Allow" shows when a permission is still missing after
// the request: the real cause and its cure. Not modal, so that the panel and
// the host's queue keep running; deleted when closed.
//
// Main thread.

#include <optional>

#include "system/Permissions.h"

class QWidget;

namespace zyno::PermissionHelp {

// Shows `refusal`, if any, over `parent`'s window (object name "permissionHelp").
void show(const std::optional<Permissions::Refusal>& refusal, QWidget* parent);

}  // namespace zyno::PermissionHelp
