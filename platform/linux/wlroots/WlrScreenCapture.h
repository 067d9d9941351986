// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Screen capture on a wlroots compositor (sway) through wlr-screencopy with
// shared-memory buffers. The shareable displays are the compositor's outputs
// (ids: their registry names). Each stream owns its own connection and a
// thread that asks for a copy of the output, first at once and then only once
// something on it changed (copy_with_damage), so a still screen delivers
// nothing; the picture is turned upright where the compositor flags it
// upside down, scaled with libyuv and converted to I420 (BT.709, limited
// range) into pooled buffers posted to the stream's queue. The cursor is
// composited by the compositor when asked. An output that goes away or
// changes size ends the stream through onStop with an error.

#include <memory>
#include <string>

#include "platform/ScreenCapture.h"

namespace zyno {

namespace WlrScreenCapture {
// `socket` empty means $WAYLAND_DISPLAY. Throws zyno::Error (domain
// "Wayland": cannotConnect, noScreencopy) when the compositor cannot be
// reached or offers no screencopy with shared memory.
std::shared_ptr<ScreenCapture> create(const std::string& socket);
}  // namespace WlrScreenCapture

}  // namespace zyno
