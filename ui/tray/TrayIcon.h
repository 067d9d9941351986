// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tray icon: the glyph, solid while a device is connected and outlined
// otherwise, at every size a tray asks for; a click (or the tray's
// "activate") calls `onActivate` with the icon's geometry when the tray
// tells it. Make it only once a tray exists (TrayDetector).
//
// Main thread.

#include <QRect>
#include <functional>
#include <memory>
#include <optional>

class QIcon;
class QSystemTrayIcon;

namespace zyno {

class TrayIcon {
 public:
  using Activate = std::function<void(const std::optional<QRect>& geometry)>;

  explicit TrayIcon(Activate onActivate);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void setConnected(bool connected);
  bool connected() const { return connected_; }
  // What the tray is given to draw.
  QIcon icon() const;

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool connected_ = false;
};

}  // namespace zyno
