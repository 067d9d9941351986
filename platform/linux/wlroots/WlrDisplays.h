// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Displays of a Wayland compositor: its outputs (wl_output with xdg-output),
// ids their registry names, bounds their logical places in the layout, the
// main display the first output announced. A thread of its own reads the
// compositor's output events and tells the observers when the list changed.
//
// Any thread; change handlers run on the queue given.

#include <memory>
#include <string>

#include "platform/Displays.h"

namespace zyno {

namespace WlrDisplays {
// `socket` empty means $WAYLAND_DISPLAY. Throws zyno::Error (domain
// "Wayland", cannotConnect).
std::shared_ptr<Displays> create(const std::string& socket);
}  // namespace WlrDisplays

}  // namespace zyno
