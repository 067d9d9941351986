// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Screen capture on the portal path: the shareable displays are the granted
// session's streams (ids as PortalDisplays gives them), and each capture
// stream reads its stream's PipeWire node through a connection of its own
// from OpenPipeWireRemote. When the session ends (the desktop revoked it, or
// it was asked for again) every capture of it ends through onStop with
// displayGone, as when its node goes away. Given a cursor source, each
// stream's cursor metadata goes to it.
//
// Threads: as ScreenCapture.h says; start() waits briefly for the portal.

#include <memory>

#include "platform/ScreenCapture.h"
#include "platform/linux/portal/PortalCursorSource.h"
#include "platform/linux/portal/PortalSession.h"

namespace zyno::PortalScreenCapture {

// shareableDisplays() throws zyno::Error (domain "portal") while the desktop
// has granted no screen.
std::shared_ptr<ScreenCapture> create(std::shared_ptr<PortalSession> session,
                                      std::shared_ptr<PortalCursorSource> cursor = nullptr);

}  // namespace zyno::PortalScreenCapture
