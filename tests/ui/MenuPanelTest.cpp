// SPDX-License-Identifier: GPL-3.0-or-later
// The menu panel on a private Xvfb, driven by the real controller on the
// fake platform: that it draws what its model says in each state of the
// condition table, with which texts, and what its buttons and switches do.

#include "ui/panel/MenuPanel.h"

#include <gmock/gmock.h>

#include <QCheckBox>
#include <QMessageBox>

#include "protocol/PairingKey.h"
#include "tests/ui/PanelStates.h"
#include "tests/ui/UiFixture.h"
#include "ui/panel/PanelModel.h"
#include "ui/panel/StatusPill.h"
#include "ui/style/Brand.h"
#include "ui/style/Fonts.h"

namespace zyno::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the menu panel against the real controller and compares what is drawn with the controller,
// the panel's model or fixed wording. A test usually sets its fakes first, since startHost reads
// them, then calls showPanel and acts through a click, a phone or a changed fake. Changes that the
// panel learns by polling need advance to move the time on before they are checked. State of the
// controller is read inside onMain, and widgets are found by object name, so renaming one in the
// panel breaks the lookups here.
struct MenuPanelTest : UiFixture {
  std::string pairingLink() {
    return onMain([&] { return controller->pairingLink().url(); });
  }
  std::string pairingKey() {
    return onMain([&] { return controller->pairingKey(); });
  }
  // Every text the panel shows, to prove one is not there.
  std::vector<std::string> allTexts() {
    std::vector<std::string> texts;
    // Collects labels only. Text on buttons is not in the result and needs a check of its own.
    for (auto* label : panel->findChildren<QLabel*>()) {
      // Asks whether the label would show if the panel did, so labels inside a hidden card are
      // left out whether or not the panel itself is on screen.
      if (label->isVisibleTo(panel.get())) texts.push_back(label->text().toStdString());
    }
    return texts;
  }
};

// The wrapping label `name` under `root` is tall enough for all its lines
// and lies inside `root`.
::testing::AssertionResult wholeLines(QWidget* root, const char* name) {
  auto* label = find<QLabel>(root, name);
  if (!label) return ::testing::AssertionFailure() << "no " << name;
  // The height the text needs once wrapped at the label's present width. A label that was given
  // room for one line of a two-line text fails here.
  int needed = label->heightForWidth(label->width());
  // The bottom edge in root's coordinates, however deeply the label is nested. A label that starts
  // at 90 and is 30 high ends at 120, which fails in a root 110 high.
  int bottom = label->mapTo(root, QPoint(0, label->height())).y();
  if (label->height() < needed || bottom > root->height()) {
    return ::testing::AssertionFailure()
           << name << " is " << label->width() << " wide, " << label->height() << " high of "
           << needed << ", its bottom at " << bottom << " of " << root->height();
  }
  return ::testing::AssertionSuccess();
}

// Each row of the state table becomes a test of its own with a fresh fixture, so no state inherits
// anything from the one before.
class PanelConditions : public MenuPanelTest, public ::testing::WithParamInterface<PanelState> {};

// The table itself is the model's (PanelModelTest); here each state is drawn.
TEST_P(PanelConditions, DrawsTheElementsItsModelShowsInOrder) {
  auto phone = enterPanelState(*this, GetParam());
  showPanel();
  settle();
  // Read after settle, so that the model and the widgets compared below belong to the same moment.
  PanelModel model = onMain([&] { return panel->model(); });
  // The two comparisons separate two kinds of failure. If this one fails, the panel draws
  // something other than its model says; if only the next one fails, the model itself differs from
  // the table.
  EXPECT_THAT(shownChildren(panel.get()), ElementsAreArray(shownElements(model)));
  EXPECT_THAT(shownChildren(panel.get()), ElementsAreArray(GetParam().shown));
  saveGrab(panel.get(), std::string("panel-") + GetParam().name);
  // The pair card shows the key and the code in every state.
  EXPECT_EQ(text("pairingKey"), model.pair.key);
  EXPECT_TRUE(shown("pairQr"));
  EXPECT_EQ(text("statusLabel"), model.header.status.label);
  // The hint needs both flags: its own does not count while the address section is hidden.
  EXPECT_EQ(shown("tailscaleHint"), model.addresses.shown && model.addresses.tailscaleHintShown);
  EXPECT_EQ(shown("keyNotSaved"), model.pair.keyNotSavedShown);
  // The label's size is checked only where it shows, because a hidden widget need not have been
  // laid out.
  if (model.pair.keyNotSavedShown) {
    EXPECT_TRUE(wholeLines(panel.get(), "keyNotSaved"));
  }
}

// The state's name becomes the end of the test's name, so a failure names its state. GoogleTest
// wants these names unique and made of letters, digits and underscores, which binds the names in
// the table.
INSTANTIATE_TEST_SUITE_P(Table, PanelConditions, ::testing::ValuesIn(panelStates()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuPanelTest, HeaderNamesTheComputerAndThePillFollowsTheStatus) {
  startHost();
  showPanel();
  EXPECT_EQ(text("headerTitle"), "Zyno Vivador");
  EXPECT_EQ(text("computerName"), "Studio");
  EXPECT_EQ(text("statusLabel"), "Ready");
  EXPECT_EQ(find<StatusPill>(panel.get(), "statusPill")->color(), Brand::green());

  // Follows one phone through arrival and departure, so that the pill is seen to change both ways
  // and the connected card to go again.
  auto phone = connectAndGreet("Rosa's iPhone");
  pumpEvents(10);
  EXPECT_EQ(text("statusLabel"), "Live");
  EXPECT_EQ(find<StatusPill>(panel.get(), "statusPill")->color(), Brand::pink());
  EXPECT_EQ(text("deviceName"), "Rosa's iPhone");
  // No frame has been pushed yet, so the line still holds its placeholder.
  EXPECT_EQ(text("liveStats"), "Connected");
  saveGrab(panel.get(), "panel-live");

  phone->leave();
  pumpEvents(10);
  EXPECT_EQ(text("statusLabel"), "Ready");
  EXPECT_FALSE(shown("connectedCard"));
}

TEST_F(MenuPanelTest, LiveStatsLineReplacesConnectedOnceThereIsOne) {
  startHost();
  auto phone = connectAndGreet("Rosa's iPhone");
  showPanel();
  EXPECT_EQ(text("liveStats"), "Connected");
  // A single frame followed by two quiet seconds yields the statistics line for a still picture.
  capture.pushFrame(makeTestFrame());
  advance(seconds(2));
  std::string stats = onMain([&] { return controller->liveStats(); });
  // Stops here if there is no line yet, since the comparisons below would then only see the
  // placeholder.
  ASSERT_FALSE(stats.empty());
  EXPECT_EQ(text("liveStats"), PanelModel::liveLine(stats));
  EXPECT_THAT(text("liveStats"), ::testing::StartsWith("Still"));
  saveGrab(find(panel.get(), "connectedCard"), "panel-connected-still");
  // Reads the position of the card below the live line. It is taken once with the short text and
  // again with the long one, to show that the layout did not move.
  auto below = [&] { return onMain([&] { return find(panel.get(), "pairCard")->y(); }); };
  const int pairCardAt = below();

  advance(seconds(1.0 / 60));  // off the ticks, so each second holds 30 frames
  // 90 frames, a thirtieth of a second apart, fill three seconds. That leaves whole seconds at the
  // steady rate behind the line read below, clear of the quiet stretch before the loop.
  for (int i = 0; i < 90; ++i) {
    capture.pushFrame(makeTestFrame());
    advance(seconds(1.0 / 30));
  }
  stats = onMain([&] { return controller->liveStats(); });
  ASSERT_THAT(stats, ::testing::StartsWith("30 fps"));
  EXPECT_EQ(text("liveStats"), stats);
  saveGrab(find(panel.get(), "connectedCard"), "panel-connected-moving");
  // The longer line is drawn smaller, and moves nothing below it.
  EXPECT_LT(onMain([&] { return find<QLabel>(panel.get(), "liveStats")->font().pointSizeF(); }),
            Fonts::system(11).pointSizeF());
  EXPECT_EQ(below(), pairCardAt);
}

// The panel is on the screen the host streams: a repaint that changes no
// pixel is still damage, and so a frame for the device.
TEST_F(MenuPanelTest, PollsThatChangeNothingRepaintNothing) {
  // Counts paint events without consuming them: returning false passes each event on to its
  // widget, so the panel still draws as usual.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  };
  startHost();
  auto phone = connectAndGreet("Rosa's iPhone");
  showPanel();
  advance(seconds(3));  // past the first statistics lines
  PaintCounter counter;
  onMain([&] {
    // A filter sees only the events of the object it is installed on, and findChildren does not
    // include the panel itself, so the panel and every widget under it get one.
    panel->installEventFilter(&counter);
    for (QWidget* w : panel->findChildren<QWidget*>()) w->installEventFilter(&counter);
  });
  // Goes one interval at a time through three polls. Nothing in the fakes changes meanwhile, so
  // any paint counted comes from an update that was not needed.
  for (int i = 0; i < 3; ++i) advance(HostController::pollInterval);
  pumpEvents(50);
  EXPECT_EQ(counter.paints, 0);
  // Takes the filters off in onMain, where they were put on, before the counter goes out of scope.
  onMain([&] {
    panel->removeEventFilter(&counter);
    for (QWidget* w : panel->findChildren<QWidget*>()) w->removeEventFilter(&counter);
  });
}

TEST_F(MenuPanelTest, ErrorReadsOfflineInOrangeAndItsTextShowsNowhere) {
  // Has to come before startHost, so that the host finds no port to listen on from the beginning.
  listeners.refusePort(NetListenerFactory::anyPort);
  startHost();
  // Makes sure that the host really is in the error state; otherwise the checks below would say
  // nothing about how an error is drawn.
  ASSERT_EQ(status().kind, HostController::Status::Kind::error);
  showPanel();
  EXPECT_EQ(text("statusLabel"), "Offline");
  EXPECT_EQ(find<StatusPill>(panel.get(), "statusPill")->color(), Brand::orange());
  // The message exists for the controller's status, while the panel says no more than "Offline".
  EXPECT_THAT(allTexts(), ::testing::Not(::testing::Contains(HostController::noPortMessage)));
}

TEST_F(MenuPanelTest, PermissionRowsOfferAllowOnlyWhereMissingAndNoStaleEntryHelpOnX11) {
  // Only the input permission is missing. The screen's stays granted, so one card shows a row of
  // each kind.
  privacy.postEvents = false;
  startHost();
  showPanel();
  EXPECT_EQ(text("finishSetup"), "Finish setup");
  // ElementsAre wants exactly these children in this order, so an extra row, such as the one for
  // desktops that keep grants, fails too.
  EXPECT_THAT(shownChildren(find(panel.get(), "permissionsCard")),
              ElementsAre("finishSetup", "screenRow", "accessibilityRow"));
  EXPECT_EQ(text("screenRowTitle"), "Screen sharing");
  EXPECT_EQ(text("screenRowDetail"), "To show your screen");
  EXPECT_EQ(text("accessibilityRowTitle"), "Remote control");
  EXPECT_EQ(text("accessibilityRowDetail"), "To move the pointer and type");
  EXPECT_FALSE(shown("screenRowAllow"));
  EXPECT_TRUE(shown("accessibilityRowAllow"));
  EXPECT_THAT(allTexts(), ::testing::Not(::testing::Contains("Already enabled?")));
  // Goes through the buttons separately because allTexts reads labels only. Hidden buttons count
  // here as well, so the entry may not even exist unseen.
  for (auto* button : panel->findChildren<QAbstractButton*>()) {
    EXPECT_NE(button->text(), "Already enabled?");
  }
}

// GNOME with mutter's own session: the card stays, with its switch under
// the rows, even when both are granted; a flip reaches the controller and
// the switch shows what it publishes.
TEST_F(MenuPanelTest, WhereTheDesktopOffersItTheCardCarriesShareWithoutAsking) {
  // Both permissions are left granted, which would hide the card by itself, so its presence below
  // is due to this flag alone.
  privacy.offersDirect = true;
  startHost();
  showPanel();
  EXPECT_TRUE(shown("permissionsCard"));
  EXPECT_THAT(shownChildren(find(panel.get(), "permissionsCard")),
              ElementsAre("finishSetup", "screenRow", "accessibilityRow", "directSharingRow"));
  EXPECT_EQ(text("directSharingTitle"), "Share without asking");
  EXPECT_EQ(text("directSharingDetail"),
            "Zyno Vivador shares this screen and accepts control from paired devices without "
            "asking on screen each time, so the pairing key is the only gate.");
  auto* direct = find<QAbstractButton>(panel.get(), "directSharing");
  EXPECT_FALSE(direct->isChecked());
  // The click has to travel the whole way: into the privacy fake, into what the controller
  // reports, and back to the switch. The checks below look at each of the three.
  click(direct);
  EXPECT_TRUE(privacy.direct);
  EXPECT_TRUE(onMain([&] { return controller->directSharing(); }));
  EXPECT_TRUE(direct->isChecked());
  saveGrab(panel.get(), "panel-direct-sharing");
  // Turning it off again shows that the switch sets both values and does not merely switch sharing
  // on.
  click(direct);
  EXPECT_FALSE(privacy.direct);
  EXPECT_FALSE(direct->isChecked());
}

TEST_F(MenuPanelTest, AGrantOrARevocationShowsWithinTheNextPoll) {
  startHost();
  showPanel();
  EXPECT_FALSE(shown("permissionsCard"));
  // Changed behind the controller's back after the panel is up, so only a poll can discover it.
  // One interval must be enough, for the loss here and for the grant below.
  privacy.postEvents = false;
  advance(HostController::pollInterval);
  EXPECT_TRUE(shown("permissionsCard"));
  EXPECT_TRUE(shown("accessibilityRowAllow"));
  privacy.postEvents = true;
  advance(HostController::pollInterval);
  EXPECT_FALSE(shown("permissionsCard"));
}

TEST_F(MenuPanelTest, AllowWhileRefusedExplainsTheCauseAndGrantsNothing) {
  privacy.postEvents = false;
  startHost();
  showPanel();
  click("accessibilityRowAllow");
  QMessageBox* box = nullptr;
  // The box may take some turns of the event loop to appear. The test stops if it never does,
  // because everything below uses the pointer.
  ASSERT_TRUE(pumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "permissionHelp" && w->isVisible())
        box = qobject_cast<QMessageBox*>(w);
    }
    return box != nullptr;
  }));
  EXPECT_EQ(box->text().toStdString(), privacy.postEventsTexts.title);
  EXPECT_EQ(box->informativeText().toStdString(), privacy.postEventsTexts.detail);
  // Nothing else asks here: the hint takes the input, as a dialog does.
  EXPECT_FALSE(box->testAttribute(Qt::WA_ShowWithoutActivating));
  saveGrab(box, "panel-permission-help");
  box->close();
  // Closing the explanation changes no permission: the controller still reports none, and the
  // button stays for another try.
  EXPECT_FALSE(onMain([&] { return controller->accessibilityAccess(); }));
  EXPECT_TRUE(shown("accessibilityRowAllow"));
}

// A desktop that keeps grants (the portal): "Already enabled?" stands under
// the rows while input is missing, and pressing its first answer forgets
// the grant; "Allow" shows the backend's own refusal.
TEST_F(MenuPanelTest, WhereTheDesktopKeepsGrantsAlreadyEnabledForgetsTheGrant) {
  // This flag is the difference from the tests above: it adds the fourth entry to the card and
  // changes how the hint treats the input focus.
  privacy.keeps = true;
  privacy.postEvents = false;
  startHost();
  showPanel();
  EXPECT_THAT(shownChildren(find(panel.get(), "permissionsCard")),
              ElementsAre("finishSetup", "screenRow", "accessibilityRow", "alreadyEnabled"));
  EXPECT_EQ(text("alreadyEnabled"), "Already enabled?");
  saveGrab(panel.get(), "panel-already-enabled");

  // Gives null until a visible window of that name exists, which makes it usable as a condition
  // for pumpUntil. The waits below also store the box they found, for the checks that follow.
  auto topLevel = [](const char* name) -> QMessageBox* {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == name && w->isVisible()) return qobject_cast<QMessageBox*>(w);
    }
    return nullptr;
  };
  click("accessibilityRowAllow");
  QMessageBox* request = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (request = topLevel("permissionHelp")) != nullptr; }));
  EXPECT_EQ(request->text().toStdString(), privacy.postEventsTexts.title);
  // The desktop's own dialog asks the question: the hint leaves it the input.
  EXPECT_TRUE(request->testAttribute(Qt::WA_ShowWithoutActivating));
  request->close();

  click("alreadyEnabled");
  QMessageBox* help = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (help = topLevel("remoteControlHelp")) != nullptr; }));
  EXPECT_EQ(help->text().toStdString(), "Forget the desktop's permission and ask again?");
  // The text ends with the path of the running program, so that part is computed here and not
  // written out.
  EXPECT_EQ(help->informativeText().toStdString(),
            "Your desktop remembers that it allowed Zyno Vivador screen sharing and remote "
            "control. If they no longer work, forget that permission: your desktop asks again, "
            "and you choose the screen and allow remote control in its request.\n\n" +
                QCoreApplication::applicationFilePath().toStdString());
  saveGrab(help, "panel-already-enabled-help");
  // Opening the question must not forget anything yet; only the button in it does, and exactly
  // once.
  EXPECT_EQ(privacy.forgets, 0);
  auto* forget = help->findChild<QAbstractButton*>("forgetGrant");
  ASSERT_NE(forget, nullptr);
  EXPECT_EQ(forget->text().toStdString(), "Forget and ask again");
  forget->click();
  pumpEvents(5);
  EXPECT_EQ(privacy.forgets, 1);

  // Stands for the user agreeing when the desktop asks again. The next poll then takes the card
  // away, although the desktop still keeps grants.
  privacy.postEvents = true;
  advance(HostController::pollInterval);
  EXPECT_FALSE(shown("permissionsCard"));
}

TEST_F(MenuPanelTest, AddressRowsLabelTheirNetworkInTheControllersOrder) {
  // Four kinds of network in a mixed order. The expected rows come from the controller's own list,
  // so this test ties row i to address i and leaves the order itself to the controller.
  interfaces.set({FakeInterfaces::ipv4("docker0", "172.17.0.1"),
                  FakeInterfaces::ipv4("tailscale0", "100.64.1.2"),
                  FakeInterfaces::ipv4("wlp2s0", "192.168.1.30"),
                  FakeInterfaces::ipv4("enp3s0", "10.0.0.5")});
  startHost();
  showPanel();
  EXPECT_EQ(text("addressTitle"), "Vivador by address");
  auto addresses = onMain([&] { return controller->addresses(); });
  ASSERT_EQ(addresses.size(), 4u);
  QWidget* card = find(panel.get(), "addressCard");
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Rows are named by position, from addressRow0 on. The labels inside have the same names in
    // every row, so they are looked up under their row and not under the panel.
    QWidget* row = find(card, ("addressRow" + std::to_string(i)).c_str());
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(text(row, "addressIp"), addresses[i].ip);
    EXPECT_EQ(text(row, "addressLabel"), PanelModel::addressLabel(addresses[i]));
  }
  EXPECT_FALSE(shown("tailscaleHint"));
  saveGrab(panel.get(), "panel-addresses");
}

TEST_F(MenuPanelTest, OnlyLocalAddressesShowTheTailscaleHint) {
  // The fixture's own interfaces are used here, and they include no Tailscale address.
  startHost();
  showPanel();
  EXPECT_TRUE(shown("tailscaleHint"));
  EXPECT_THAT(text("tailscaleHint"), ::testing::StartsWith("Away from home? Install Tailscale"));
  // A Tailscale address appearing takes the hint away at the next poll.
  interfaces.set({FakeInterfaces::ipv4("eth0", "192.168.1.20"),
                  FakeInterfaces::ipv4("tailscale0", "100.64.1.2")});
  advance(HostController::pollInterval);
  EXPECT_FALSE(shown("tailscaleHint"));
  // Row 1 is the second row: the Tailscale address comes after the local one.
  EXPECT_EQ(text(find(panel.get(), "addressRow1"), "addressLabel"), "Tailscale");
  // And no address at all takes the card away, leaving the pair card whole.
  interfaces.set({});
  advance(HostController::pollInterval);
  EXPECT_FALSE(shown("addressCard"));
  EXPECT_TRUE(shown("pairQr"));
}

TEST_F(MenuPanelTest, TheQrCodeOnScreenReadsBackAsThePairingLink) {
  startHost();
  showPanel();
  // Decodes the picture as drawn, so a code that is scaled badly, cut off or short of contrast
  // would fail even if the model held the right link.
  auto png = saveGrab(find(panel.get(), "pairCard"), "panel-pair-card");
  EXPECT_EQ(decodeQr(png), pairingLink());
}

TEST_F(MenuPanelTest, CopyKeyTwiceOneSecondApartResetsOneAndAHalfSecondsAfterTheFirst) {
  startHost();
  showPanel();
  EXPECT_EQ(text("copyKey"), "Copy key");
  // The first press is time 0, and its reset is due at 1.5 s. The second press comes at 1 s and
  // must not postpone it: the text still reads "Copied" at 1 + 0.49 = 1.49 s and is back at 1.5 s.
  click("copyKey");
  EXPECT_EQ(text("copyKey"), "Copied");
  EXPECT_EQ(pasteboard.contents, pairingKey());
  advance(seconds(1));
  click("copyKey");
  EXPECT_EQ(text("copyKey"), "Copied");
  saveGrab(panel.get(), "panel-copied");
  advance(seconds(0.49));
  EXPECT_EQ(text("copyKey"), "Copied");
  advance(seconds(0.01));
  EXPECT_EQ(text("copyKey"), "Copy key");
  // The second press's own reset, at 2.5 s, finds it reset already.
  advance(seconds(1));
  EXPECT_EQ(text("copyKey"), "Copy key");
  // Each copy clears the clipboard before setting the text, so two presses make four calls, in
  // this order.
  EXPECT_THAT(pasteboard.calls, ElementsAre("clear", "setText", "clear", "setText"));
}

TEST_F(MenuPanelTest, NewKeyWhileConnectedEndsTheSessionQuietlyAndShowsTheNewKeyAndCode) {
  startHost();
  auto phone = connectAndGreet("Rosa's iPhone");
  showPanel();
  // Kept before the click, to prove afterwards that the key changed and the panel did not just
  // redraw the same one.
  const std::string oldKey = pairingKey();
  EXPECT_EQ(find(panel.get(), "newKey")->toolTip().toStdString(),
            "Generate a new key. Every paired device will need to pair again.");
  click("newKey");
  advance(seconds(1));
  // The phone's connection is ended, yet no notice reaches it: this is what "quietly" means here.
  EXPECT_TRUE(phone->cancelled());
  EXPECT_THAT(phone->notices(), ::testing::IsEmpty());
  EXPECT_EQ(text("statusLabel"), "Ready");
  EXPECT_FALSE(shown("connectedCard"));
  const std::string newKey = pairingKey();
  EXPECT_NE(newKey, oldKey);
  EXPECT_EQ(text("pairingKey"), newKey);
  auto png = saveGrab(find(panel.get(), "pairCard"), "panel-new-key");
  auto decoded = decodeQr(png);
  // Stops before the result is dereferenced if the picture holds no readable code.
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, pairingLink());
  // The link carries the key in its normalised form, while the panel shows it as the controller
  // gives it, so the new key is normalised before the search.
  EXPECT_NE(decoded->find("key=" + PairingKey::normalize(newKey)), std::string::npos);
}

TEST_F(MenuPanelTest, ANewKeyThatCannotBeSavedSaysSoUnderTheOldKeyUntilOneIs) {
  startHost();
  showPanel();
  const std::string oldKey = pairingKey();
  EXPECT_FALSE(shown("keyNotSaved"));
  // With the store unavailable, the new key is dropped and the old one stays in use. The panel has
  // to keep showing the old key, or devices would be paired with a key the host does not hold.
  secrets.available = false;
  click("newKey");
  EXPECT_TRUE(shown("keyNotSaved"));
  EXPECT_EQ(text("keyNotSaved"), PanelModel::Pair::keyNotSaved);
  EXPECT_EQ(text("pairingKey"), oldKey);
  QWidget* card = find(panel.get(), "pairCard");
  EXPECT_TRUE(wholeLines(card, "keyNotSaved"));
  saveGrab(card, "panel-pair-key-not-saved");

  // The warning does not go by itself here: the next press produces a key that can be saved, and
  // that clears it.
  secrets.available = true;
  click("newKey");
  EXPECT_FALSE(shown("keyNotSaved"));
  EXPECT_NE(text("pairingKey"), oldKey);
}

TEST_F(MenuPanelTest, AKeyWaitingForALockedKeyringAsksForItToBeUnlockedUnderTheKey) {
  // A closed keyring is a different case from an unavailable one: the key waits to be stored, so
  // the panel asks for the keyring to be unlocked and does not say that saving failed.
  secrets.closed = true;
  startHost();
  showPanel();
  EXPECT_TRUE(shown("keyAside"));
  EXPECT_EQ(text("keyAside"), PanelModel::Pair::keyAside);
  EXPECT_FALSE(shown("keyNotSaved"));
  QWidget* card = find(panel.get(), "pairCard");
  EXPECT_TRUE(wholeLines(card, "keyAside"));
  saveGrab(card, "panel-pair-key-aside");

  secrets.closed = false;
  // No click is needed: the controller tries again after this interval, finds the keyring open,
  // and the request disappears.
  advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(shown("keyAside"));
}

TEST_F(MenuPanelTest, ASavedKeyTheKeyringCannotGiveShowsNoCodeUntilItIsUnlocked) {
  secrets.items["pairingKey"] = bytesOf("ABCD-EFGH-JKMN-PQRS");
  // The item exists but cannot be read, which must not be taken for having no key: a freshly made
  // one would shut out the devices already paired.
  secrets.failing.insert("pairingKey");
  startHost();
  showPanel();
  EXPECT_TRUE(shown("keyLocked"));
  EXPECT_EQ(text("keyLocked"), PanelModel::Pair::keyLocked);
  EXPECT_EQ(text("pairHint"), PanelModel::Pair::lockedHint);
  EXPECT_FALSE(shown("pairQr"));
  auto enabled = [&](const char* name) {
    return find<QAbstractButton>(panel.get(), name)->isEnabled();
  };
  // Without the saved key there is nothing to copy, and making a new one is held back too, so the
  // stored key is still there to return below.
  EXPECT_FALSE(enabled("copyKey"));
  EXPECT_FALSE(enabled("newKey"));
  QWidget* card = find(panel.get(), "pairCard");
  EXPECT_TRUE(wholeLines(card, "keyLocked"));
  EXPECT_TRUE(wholeLines(card, "pairHint"));
  saveGrab(card, "panel-pair-key-locked");

  secrets.failing.clear();
  // One retry after the unlock brings back the very key that was stored, together with its code,
  // the usual hint and both buttons.
  advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(shown("keyLocked"));
  EXPECT_TRUE(shown("pairQr"));
  EXPECT_EQ(text("pairingKey"), "ABCD-EFGH-JKMN-PQRS");
  EXPECT_EQ(text("pairHint"), PanelModel::Pair::hint);
  EXPECT_TRUE(enabled("copyKey"));
  EXPECT_TRUE(enabled("newKey"));
}

TEST_F(MenuPanelTest, DisconnectEndsTheSessionWithoutANotice) {
  startHost();
  auto phone = connectAndGreet();
  showPanel();
  click("disconnect");
  advance(seconds(1));
  // The same quiet end as with a new key: the connection is closed and the phone is told nothing.
  EXPECT_TRUE(phone->cancelled());
  EXPECT_THAT(phone->notices(), ::testing::IsEmpty());
  EXPECT_FALSE(shown("connectedCard"));
}

TEST_F(MenuPanelTest, SwitchesAndCheckboxWriteTheControllerAndShowWhatItPublishes) {
  startHost();
  showPanel();
  EXPECT_EQ(text("keepAvailableTitle"), "Keep this computer available");
  EXPECT_EQ(text("keepAvailableDetail"), "Stops idle sleep so you can connect from anywhere.");
  EXPECT_EQ(text("virtualDisplayTitle"), "Zyno Vivador Display");
  auto* keep = find<QAbstractButton>(panel.get(), "keepAvailable");
  auto* display = find<QAbstractButton>(panel.get(), "virtualDisplay");
  auto* login = find<QCheckBox>(panel.get(), "openAtLogin");
  // The starting values matter, because each click below flips from them: keepAvailable goes from
  // on to off, the other two from off to on.
  EXPECT_TRUE(keep->isChecked());
  EXPECT_FALSE(display->isChecked());
  EXPECT_FALSE(login->isChecked());

  click(keep);
  EXPECT_FALSE(onMain([&] { return controller->keepAvailable(); }));
  // The choice is also written to the stored defaults, not just held by the controller.
  EXPECT_EQ(defaults.values().at("keepAvailable"), FakeDefaultsStore::Value(false));
  EXPECT_FALSE(keep->isChecked());

  // The display switch asks; until the controller publishes "on" it shows off.
  click(display);
  // The click leaves one request, for "on", and nothing in this test grants it.
  EXPECT_THAT(virtualDisplayRequests, ElementsAre(true));
  EXPECT_FALSE(display->isChecked());

  click(login);
  EXPECT_THAT(loginItem.calls, ElementsAre("register"));
  EXPECT_TRUE(login->isChecked());
  // A failing login item keeps the user's choice on the switch.
  loginItem.failure = "refused";
  // The box was on, so this click asks for off. The login item refuses, and the box must not jump
  // back to on.
  click(login);
  EXPECT_FALSE(login->isChecked());
}

TEST_F(MenuPanelTest, TheDisplaysDetailFollowsWhatClosingTheLidDoes) {
  // Set before the start, yet the first text is still the promise: the refusal shows only once the
  // display is turned on.
  power.lidRefused = true;
  startHost();
  showPanel();
  EXPECT_EQ(text("virtualDisplayDetail"), PanelModel::Availability::displayPromise);
  onMain([&] { controller->setVirtualDisplay(true); });
  settle();
  EXPECT_EQ(text("virtualDisplayDetail"), PanelModel::Availability::displayRefused);
}

TEST_F(MenuPanelTest, QuitAsksTheAppToStop) {
  startHost();
  showPanel();
  EXPECT_EQ(text("quit"), "Quit Zyno Vivador");
  click("quit");
  // The fixture merely counts the request, so the test can go on; one click must ask exactly once.
  EXPECT_EQ(quitRequests, 1);
}

TEST_F(MenuPanelTest, ALinkTooLongForAQrCodeLeavesTheKeyAlone) {
  // The computer's name travels in the link; 3000 bytes exceed every QR version.
  systemInfo.name = std::string(3000, 'n');
  startHost();
  showPanel();
  // The largest QR code holds 2953 bytes, so the name alone is too much. The code goes away, but
  // the key stays readable and can still be typed in.
  EXPECT_FALSE(shown("pairQr"));
  EXPECT_TRUE(shown("pairingKey"));
  EXPECT_EQ(text("pairingKey"), pairingKey());
}

TEST_F(MenuPanelTest, IsThreeHundredFortyWide) {
  startHost();
  showPanel();
  EXPECT_EQ(panel->width(), MenuPanel::kWidth);
  // The cards take the whole width inside the padding.
  EXPECT_EQ(find(panel.get(), "pairCard")->width(), MenuPanel::kWidth - 32);
  EXPECT_EQ(find(panel.get(), "pairQr")->size(), QSize(124, 124));
}

}  // namespace
}  // namespace zyno::test
