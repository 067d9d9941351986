// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Displays on an X server: RandR 1.5 monitors. Ids are the monitors' name
// atoms; bounds are root-window pixels (X11 has no scaling between points
// and pixels). The object owns two X connections: one for queries, guarded by
// a mutex so any thread may ask, and one read by its own event thread.

#include <memory>
#include <string>

#include "platform/Displays.h"

namespace zyno {

namespace X11Displays {
// `displayName` empty means $DISPLAY. Throws zyno::Error when the display
// cannot be opened. Queues given to observeChanges must outlive their
// tokens.
std::shared_ptr<Displays> create(const std::string& displayName);
}  // namespace X11Displays

}  // namespace zyno
