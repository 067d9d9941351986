// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tray/TrayProbe.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

namespace zyno::TrayProbe {

namespace {

// Looks for a system tray in two independent ways: on the session bus for a StatusNotifier watcher
// with a registered host, and on the X server for an owner of the tray selection. A question that
// cannot be asked or gets no answer counts as no tray, so callers need no error handling but may
// want to ask again.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The screen named in DISPLAY (":0.1" is screen 1), 0 when it names none.
int displayScreen() {
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  // xcb_parse_display() returns 0 on failure. On success it allocates the host string, which the
  // caller must free.
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) return 0;
  std::free(host);
  return screen;
}

}  // namespace

bool statusNotifierHost() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  if (!bus.interface()->isServiceRegistered(kWatcher)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcher, "/StatusNotifierWatcher",
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QString(kWatcher) << QString("IsStatusNotifierHostRegistered");
  // Blocks for at most 500 ms waiting for the reply; a timeout comes back as an error message and
  // counts as false.
  QDBusMessage reply = bus.call(get, QDBus::Block, 500);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // Get returns the property wrapped in a D-Bus variant, which is opened before the conversion to
  // bool.
  return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool xembedTray() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(displayScreen());
  xcb_intern_atom_cookie_t atomCookie =
      xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, atomCookie, nullptr), &std::free);
  // Asked with "only if exists": no atom means no tray ever claimed it.
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr),
      &std::free);
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace zyno::TrayProbe
