// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/MenuPanel.h"

#include <QVBoxLayout>

#include "base/ThreadCheck.h"
#include "base/WeakCallback.h"
#include "system/Permissions.h"
#include "ui/PermissionHelp.h"
#include "ui/RemoteControlHelp.h"
#include "ui/panel/AddressCard.h"
#include "ui/panel/AvailabilityCard.h"
#include "ui/panel/ConnectedCard.h"
#include "ui/panel/PairCard.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelHeader.h"
#include "ui/panel/PermissionsCard.h"

namespace zyno {

// Builds the column of cards, wires their callbacks and redraws them from the controller's state.
// A property change arrives in changed(), goes on to refresh(), which makes a new model, and ends
// in draw(), which gives each card its part and then fixes the panel's height. Clicks travel the
// other way, through the lambdas given to the cards, into the controller or the context's actions.
// Copying the key takes a shorter path that redraws the pairing card alone.
MenuPanel::MenuPanel(UiContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), alive_(this) {
  ZYNO_DCHECK_ON(context_.mainQueue);
  setObjectName("menuPanel");
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  auto controller = context_.controller;
  header_ = new PanelHeader(this);
  permissions_ = new PermissionsCard(
      [this] { PermissionHelp::show(Permissions::requestScreenRecording(context_.privacy), this); },
      [this] { PermissionHelp::show(Permissions::requestAccessibility(context_.privacy), this); },
      [controller](bool on) { controller->setDirectSharing(on); }, this);
  permissions_->addStaleEntryHelp(RemoteControlHelp::makeButton(context_.privacy, permissions_));
  connected_ = new ConnectedCard([controller] { controller->disconnect(); }, this);
  pair_ = new PairCard([this] { copyKey(); }, [controller] { controller->regeneratePairingKey(); },
                       this);
  addresses_ = new AddressCard(this);
  availability_ = new AvailabilityCard([controller](bool on) { controller->setKeepAvailable(on); },
                                       [this](bool on) {
                                         if (context_.actions.setVirtualDisplay)
                                           context_.actions.setVirtualDisplay(on);
                                         // The switch shows what the controller publishes, not the
                                         // flip.
                                         refresh();
                                       },
                                       this);
  footer_ = new PanelFooter([controller](bool on) { controller->setLaunchAtLogin(on); },
                            [this] {
                              if (context_.actions.quit) context_.actions.quit();
                            },
                            this);
  for (QWidget* w : std::initializer_list<QWidget*>{header_, permissions_, connected_, pair_,
                                                    addresses_, availability_, footer_}) {
    column->addWidget(w);
  }

  // Observing starts after the cards exist, because a notification ends in draw(), which uses
  // every card pointer. The refresh() that follows draws the first state without waiting for a
  // change.
  token_ = controller->observe([this](HostController::Property p) { changed(p); });
  refresh();
}

MenuPanel::~MenuPanel() = default;

void MenuPanel::changed(HostController::Property property) {
  // The poll assigns these every second, mostly unchanged; refresh() only
  // touches what differs, but the lock state shows nowhere.
  if (property == HostController::Property::screenLocked) return;
  refresh();
}

// Builds a whole new model on each call; copied_ is the one input that does not come from the
// controller.
PanelModel MenuPanel::model() const {
  ZYNO_DCHECK_ON(context_.mainQueue);
  return PanelModel::of(*context_.controller, copied_);
}

void MenuPanel::refresh() { draw(model()); }

void MenuPanel::draw(const PanelModel& m) {
  header_->update(m.header);
  // A hidden card keeps what it last drew; it is drawn again before it shows.
  permissions_->setVisible(m.permissions.shown);
  if (m.permissions.shown) permissions_->update(m.permissions);
  connected_->setVisible(m.connected.shown);
  if (m.connected.shown) connected_->update(m.connected);
  pair_->update(m.pair);
  addresses_->setVisible(m.addresses.shown);
  // Updated even while hidden, unlike the two cards above; the card itself skips a model equal to
  // its last one.
  addresses_->update(m.addresses);
  availability_->update(m.availability);
  footer_->update(m.footer);
  // The wrapping texts make the height depend on the width, which a size
  // hint does not tell; at the fixed width the layout knows it exactly.
  layout()->invalidate();
  // This has to follow the updates above, since texts and hidden cards change the sum.
  // invalidate() drops the heights the layout has cached, which could otherwise still be those of
  // the earlier texts.
  setFixedHeight(layout()->totalHeightForWidth(kWidth));
  // The parent, if there is one, then takes up the panel's new height.
  if (parentWidget()) parentWidget()->adjustSize();
}

void MenuPanel::copyKey() {
  ZYNO_DCHECK_ON(context_.mainQueue);
  context_.pasteboard.clear();
  context_.pasteboard.setText(context_.controller->pairingKey());
  setCopied(true);
  // With clicks at 0 s and 1 s, the first reset comes at about 1.5 s, so the second "Copied" shows
  // for about half a second; the reset at about 2.5 s then finds the flag already false.
  context_.mainQueue->postAfter(kCopiedFor, weakCall(alive_.weak(), &MenuPanel::setCopied, false));
}

void MenuPanel::setCopied(bool copied) {
  // The flag is set before model() is called, because the model reads it to choose the button's
  // label. The other cards do not depend on it, so they are not redrawn.
  copied_ = copied;
  pair_->update(model().pair);
}

}  // namespace zyno
