// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The portal path's capture, with a wait in front of each start (and of the
// displays it reads first) while GNOME's
// direct session is opening. The direct session opens when the controller
// admits a device, on the main queue, while the device's first stream start
// already runs as a task: without the wait that start would find nothing
// granted, tell the device to look for a dialog that never comes, and only
// start on a later retry. mutter answers within a few round trips; the wait
// ends at the grant, a refusal, or `limit`.
//
// Threads: as ScreenCapture; shareableDisplays() and a stream's start()
// block (tasks).

#include <chrono>
#include <memory>

#include "platform/ScreenCapture.h"
#include "platform/linux/mutter/DirectSharingSession.h"

namespace zyno::DirectScreenCapture {

inline constexpr std::chrono::milliseconds defaultLimit{3000};

std::shared_ptr<ScreenCapture> create(std::shared_ptr<ScreenCapture> inner,
                                      std::shared_ptr<DirectSharingSession> session,
                                      std::chrono::milliseconds limit = defaultLimit);

}  // namespace zyno::DirectScreenCapture
