// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether this desktop has a system tray, asked the way Qt will use it but
// without asking Qt (whose first answer about StatusNotifier watchers holds
// for the whole run): a StatusNotifier watcher on the session bus that
// reports a registered host, or an owner of the X selection
// _NET_SYSTEM_TRAY_S<screen> (an XEmbed tray).
//
// Main thread, with the Qt application on the served X display. Each call
// is a few short round trips (at most half a second when a bus hangs).

namespace zyno::TrayProbe {

bool statusNotifierHost();
bool xembedTray();
inline bool anyTray() { return statusNotifierHost() || xembedTray(); }

}  // namespace zyno::TrayProbe
