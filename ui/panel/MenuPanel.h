// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel the tray icon opens: header, the permissions card while a
// permission is missing, the connected device while one is connected, the
// pairing card, the addresses while there are any, the two switches and the
// footer, 340 pixels wide with 16 pixels of padding and 14 between rows.
//
// It follows the controller live through an observer and holds no state of
// its own but `copied`: each "Copy key" shows "Copied" and posts its own
// reset 1.5 s later to the main queue; none cancels another. What shows
// under which state is PanelModel's; the panel draws each model it makes.
//
// Main thread: made, updated and destroyed there (its controller calls need
// the main queue).

#include <QWidget>
#include <string>

#include "base/AliveGuard.h"
#include "ui/UiContext.h"
#include "ui/panel/PanelModel.h"

namespace zyno {

class AddressCard;
class AvailabilityCard;
class ConnectedCard;
class PairCard;
class PanelFooter;
class PanelHeader;
class PermissionsCard;

class MenuPanel : public QWidget {
 public:
  static constexpr int kWidth = 340;
  static constexpr Duration kCopiedFor = std::chrono::milliseconds(1500);

  explicit MenuPanel(UiContext context, QWidget* parent = nullptr);
  ~MenuPanel() override;

  // Reads everything again from the controller.
  void refresh();
  // What the panel shows now.
  PanelModel model() const;
  bool copied() const { return copied_; }

 private:
  void copyKey();
  void setCopied(bool copied);
  void changed(HostController::Property property);
  void draw(const PanelModel& model);

  UiContext context_;
  HostController::ObserverToken token_;
  bool copied_ = false;
  // Guards the queued resets of `copied` against the panel's end.
  AliveGuard<MenuPanel> alive_;

  PanelHeader* header_;
  PermissionsCard* permissions_;
  ConnectedCard* connected_;
  PairCard* pair_;
  AddressCard* addresses_;
  AvailabilityCard* availability_;
  PanelFooter* footer_;
};

}  // namespace zyno
