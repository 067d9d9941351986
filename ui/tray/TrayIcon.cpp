// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/tray/TrayIcon.h"

#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "ui/style/ZynoGlyph.h"

namespace zyno {

namespace {

// Shows a tray icon and passes its clicks to a callback. glyphIcon() renders the glyph at several
// sizes, so the tray can pick one near its own. The constructor shows the outline form, and
// setConnected() swaps the icon only when the flag changes.
QIcon glyphIcon(bool filled) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48}) {
    icon.addPixmap(QPixmap::fromImage(ZynoGlyph::trayImage(filled, size)));
  }
  return icon;
}

}  // namespace

TrayIcon::TrayIcon(Activate onActivate) : icon_(std::make_unique<QSystemTrayIcon>()) {
  icon_->setObjectName("trayIcon");
  icon_->setIcon(glyphIcon(false));
  icon_->setToolTip("Zyno Vivador");
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [this, onActivate = std::move(onActivate)](QSystemTrayIcon::ActivationReason r) {
                     // Double and middle clicks are dropped; a plain click and a context-menu
                     // request are treated alike.
                     if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::Context) return;
                     QRect geometry = icon_->geometry();
                     if (onActivate) {
                       // An invalid or empty rectangle becomes nullopt, which tells the callback
                       // that the position is unknown.
                       onActivate(geometry.isValid() && !geometry.isEmpty()
                                      ? std::optional<QRect>(geometry)
                                      : std::nullopt);
                     }
                   });
  icon_->show();
}

TrayIcon::~TrayIcon() = default;

QIcon TrayIcon::icon() const { return icon_->icon(); }

void TrayIcon::setConnected(bool connected) {
  if (connected == connected_) return;
  connected_ = connected;
  icon_->setIcon(glyphIcon(connected));
}

}  // namespace zyno
