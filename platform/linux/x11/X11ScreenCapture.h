// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Screen capture on an X server. The shareable displays are the RandR 1.5
// monitors (ids: their name atoms). Each stream owns its own X connection and
// a capture thread that waits for XDamage reports (or, without XDamage, polls
// and compares frames), reads the monitor with XShm into reused shared
// memory, draws the XFixes cursor when asked, scales with libyuv, converts to
// I420 (BT.709, limited range) into pooled buffers, and posts each frame to
// the stream's queue. A monitor that goes away or changes size ends the
// stream through onStop with an error.

#include <memory>
#include <string>

#include "platform/ScreenCapture.h"

namespace zyno {

namespace X11ScreenCapture {
// `displayName` empty means $DISPLAY. Throws zyno::Error when the display
// cannot be opened. `allowDamage` false forces the frame-comparing fallback
// (for tests and servers without XDamage).
std::shared_ptr<ScreenCapture> create(const std::string& displayName, bool allowDamage = true);
}  // namespace X11ScreenCapture

}  // namespace zyno
