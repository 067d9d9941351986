// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Virtual displays on an X server, as RandR 1.5 monitors: the display's id is
// its monitor's name atom, as for every display X11Displays lists.
//
// Where the server has an unlit output that takes added modes (the dummy
// video driver's spare outputs, a driver's VIRTUAL outputs), the modes are
// added to it and it is lit with a free CRTC to the right of the other
// monitors, the named monitor over it. Elsewhere (Xvfb, most real drivers)
// the screen grows to the right and the named monitor covers the new area
// with no output behind it; capture reads that area of the root window.
// Removing a display undoes both, and gives the screen back its size unless
// someone else resized it meanwhile.
//
// While a handle lives, its maker owns an X selection named after the
// display, which the server gives up when that connection closes. A leftover
// is a display of the name whose selection has no owner; a display another
// running host made under the same name is not one.
//
// X11 has no per-monitor scaling: mode sizes are pixel sizes.
//
// Main thread only. The object owns one X connection; handles share it and
// may outlive the object.

#include <memory>
#include <string>

#include "platform/VirtualDisplays.h"

namespace zyno {

namespace X11VirtualDisplays {
// `displayName` empty means $DISPLAY. Throws zyno::Error when the display
// cannot be opened.
std::shared_ptr<VirtualDisplays> create(const std::string& displayName);
}  // namespace X11VirtualDisplays

}  // namespace zyno
