// SPDX-License-Identifier: GPL-3.0-or-later
// The menu panel's model from the real controller on the fake platform, with
// no display: which elements show under which state, and every text and
// switch position they carry.

#include "ui/panel/PanelModel.h"

#include <gmock/gmock.h>

#include "tests/fakes/HeldTaskPool.h"
#include "tests/ui/PanelStates.h"

namespace zyno::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Kind = HostController::Status::Kind;
using Tone = PanelModel::Tone;

// Adds to the host fixture a way to read the panel's model. Each model() call builds a fresh
// snapshot, so a test that changes something has to call it again; an earlier copy keeps its old
// values.
struct PanelModelTest : HostFixture {
  PanelModel model(bool copied = false) {
    // The controller is read through onMain, as at its other uses in these tests. The copied flag
    // is handed in beside it because PanelModel::of takes it as an argument of its own.
    return onMain([&] { return PanelModel::of(*controller, copied); });
  }
  void advance(Duration d) { clock->advance(d); }
};

class PanelModelConditions : public PanelModelTest,
                             public ::testing::WithParamInterface<PanelState> {};

TEST_P(PanelModelConditions, ShowsTheElementsOfItsStateInOrder) {
  // The returned client has to stay in scope until the checks are done: a connected device lasts
  // as long as this pointer. It is null for states without a device.
  auto phone = enterPanelState(*this, GetParam());
  PanelModel m = model();
  // shownElements lists the header, pair card, availability card and footer unconditionally, so
  // what varies here is the permissions, connected and address cards. For "noAddress" the address
  // card drops out and four names remain.
  EXPECT_THAT(shownElements(m), ElementsAreArray(GetParam().shown));
  // The pair card carries the key and the link in every state.
  EXPECT_EQ(m.pair.key, onMain([&] { return controller->pairingKey(); }));
  EXPECT_EQ(m.pair.link, onMain([&] { return controller->pairingLink().url(); }));
  // The flag defaults to false in the table, so this also checks that the line stays away in the
  // states that do not set it.
  EXPECT_EQ(m.pair.keyNotSavedShown, GetParam().keyNotSaved);
}

// The state's name becomes the end of the test's name, so names in the table must be unique and
// made of letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, PanelModelConditions, ::testing::ValuesIn(panelStates()),
                         [](const auto& info) { return std::string(info.param.name); });

// The pill is computed from the kind without a controller, so no host is started. Other tests here
// reuse PanelModel::pill for their expected values, which makes this table the place where the
// actual labels and tones are pinned.
TEST(PanelModelPill, NamesEachStatusByItsKindAlone) {
  struct Row {
    Kind kind;
    PanelModel::Pill pill;
  };
  for (const Row& row : std::vector<Row>{{Kind::connected, {"Live", Tone::pink}},
                                         {Kind::error, {"Offline", Tone::orange}},
                                         {Kind::ready, {"Ready", Tone::green}},
                                         {Kind::starting, {"Starting", Tone::secondary}}}) {
    EXPECT_EQ(PanelModel::pill(row.kind), row.pill) << row.pill.label;
  }
}

TEST_F(PanelModelTest, HeaderAndConnectedCardFollowTheSession) {
  startHost();
  PanelModel m = model();
  EXPECT_EQ(m.header.computerName, "Studio");
  EXPECT_EQ(m.header.status, PanelModel::pill(Kind::ready));
  // With no device the whole card equals a default-constructed one, so no device name or stats
  // line is left set behind the hidden card.
  EXPECT_EQ(m.connected, PanelModel::Connected{});

  auto phone = connectAndGreet("Rosa's iPhone");
  m = model();
  EXPECT_EQ(m.header.status, PanelModel::pill(Kind::connected));
  // Before any frame has been pushed, the stats line reads "Connected" in place of figures.
  EXPECT_EQ(m.connected, (PanelModel::Connected{true, "Rosa's iPhone", "Connected"}));

  // A moving picture: the line as the controller has it.
  advance(seconds(1.0 / 60));  // off the ticks, so each second holds 30 frames
  // Ninety frames at 1/30 s make three seconds of steady picture. With the half-frame shift,
  // pushes fall at 1/60, 3/60 and so on up to 59/60 of a second, thirty in each, and none lands on
  // a boundary where it could count for either side.
  for (int i = 0; i < 90; ++i) {
    capture.pushFrame(makeTestFrame());
    advance(seconds(1.0 / 30));
  }
  // The clock is not advanced between this read and the model's, so both describe the same moment
  // and can be compared as whole strings.
  std::string stats = onMain([&] { return controller->liveStats(); });
  ASSERT_THAT(stats, ::testing::StartsWith("30 fps"));
  EXPECT_EQ(model().connected.stats, stats);
  // Then a still one, whose line counts a frame or none.
  capture.pushFrame(makeTestFrame());
  // One frame in two seconds: whether the latest count includes it depends on where the count's
  // boundaries fall, hence the two accepted prefixes below.
  advance(seconds(2));
  stats = onMain([&] { return controller->liveStats(); });
  ASSERT_THAT(stats,
              ::testing::AnyOf(::testing::StartsWith("0 fps"), ::testing::StartsWith("1 fps")));
  // rfind picks the last separator, so the rate and bandwidth go and the size stays: "0 fps · 0.0
  // Mbps · 1280×720" gives "Still · 1280×720".
  EXPECT_EQ(model().connected.stats, "Still" + stats.substr(stats.rfind(" · ")));

  phone->leave();
  // The departure is handled by queued work, so the clock runs until idle before the model is read
  // again.
  clock->runUntilIdle();
  m = model();
  EXPECT_EQ(m.header.status, PanelModel::pill(Kind::ready));
  EXPECT_FALSE(m.connected.shown);
}

// The rows fix the limit: 2 fps still reads as still, 3 fps is passed through unchanged. A line
// that does not start with a number followed by fps, such as "1 frame", is passed through too.
TEST(PanelModelLiveLine, ReadsAStillPictureAsStillWhateverTheCardsOwnFramesCount) {
  struct Row {
    std::string stats;
    std::string shown;
  };
  for (const Row& row :
       std::vector<Row>{{"0 fps · 0.0 Mbps · 1280×720", "Still · 1280×720"},
                        {"1 fps · 0.1 Mbps · 1920×1080", "Still · 1920×1080"},
                        {"2 fps · 0.2 Mbps · 1920×1080", "Still · 1920×1080"},
                        {"3 fps · 0.1 Mbps · 1920×1080", "3 fps · 0.1 Mbps · 1920×1080"},
                        {"60 fps · 12.0 Mbps · 2560×1440", "60 fps · 12.0 Mbps · 2560×1440"},
                        {"fps · 0.0 Mbps · 1280×720", "fps · 0.0 Mbps · 1280×720"},
                        {"1 frame", "1 frame"}}) {
    EXPECT_EQ(PanelModel::liveLine(row.stats), row.shown) << row.stats;
  }
}

TEST_F(PanelModelTest, AnErrorsTextIsNowhereInTheModel) {
  // The refusal has to be in place before the start, since it is the start that fails to get a
  // port.
  listeners.refusePort(NetListenerFactory::anyPort);
  startHost();
  // Stops here unless the host really is in error; otherwise the message would be absent for the
  // wrong reason.
  ASSERT_EQ(status().kind, Kind::error);
  PanelModel m = model();
  EXPECT_EQ(m.header.status, PanelModel::pill(Kind::error));
  // Gathers the texts by hand, the address rows below included, so a text field added to the model
  // must be added here to be covered. The pill still says "Offline"; it is the controller's
  // message that must not appear.
  std::vector<std::string> texts{m.header.computerName,
                                 m.header.status.label,
                                 m.connected.device,
                                 m.connected.stats,
                                 m.pair.key,
                                 m.pair.link,
                                 m.pair.copyLabel};
  for (const auto& row : m.addresses.rows) {
    texts.push_back(row.label);
    texts.push_back(row.ip);
  }
  EXPECT_THAT(texts, ::testing::Not(::testing::Contains(HostController::noPortMessage)));
}

// In the expected values the card shows unless both permissions are granted, the next two fields
// follow capture and postEvents, and the fourth is the opposite of postEvents. The last row
// repeats the first, so the card is also seen to go away again.
TEST_F(PanelModelTest, PermissionRowsAndAlreadyEnabledFollowEachPoll) {
  struct Row {
    bool capture;
    bool postEvents;
    PanelModel::Permissions shows;
  };
  startHost();
  for (const Row& row : std::vector<Row>{{true, true, {false, true, true, false}},
                                         {false, true, {true, false, true, false}},
                                         {true, false, {true, true, false, true}},
                                         {false, false, {true, false, false, true}},
                                         {true, true, {false, true, true, false}}}) {
    privacy.capture = row.capture;
    privacy.postEvents = row.postEvents;
    // The fake's values change while the host is running; one poll interval passes so that the
    // controller picks them up.
    advance(HostController::pollInterval);
    EXPECT_EQ(model().permissions, row.shows) << row.capture << row.postEvents;
  }
}

// Where the desktop offers sharing without asking, the card keeps its switch
// even with both permissions granted; elsewhere there is no switch.
TEST_F(PanelModelTest, TheShareWithoutAskingSwitchShowsOnlyWhereOfferedAndFollowsTheController) {
  struct Row {
    bool offered;
    bool on;
    bool granted;
    PanelModel::Permissions shows;
  };
  // The last two fields are whether the switch is offered and whether it is on. In the second row
  // sharing is turned on where it is not offered, and both stay false.
  for (const Row& row : std::vector<Row>{
           {false, false, true, {false, true, true, false, false, false}},
           {false, true, true, {false, true, true, false, false, false}},
           {true, false, true, {true, true, true, false, true, false}},
           {true, true, true, {true, true, true, false, true, true}},
           {true, true, false, {true, false, false, true, true, true}},
       }) {
    SCOPED_TRACE(testing::Message() << row.offered << row.on << row.granted);
    privacy.offersDirect = row.offered;
    // Resets the fake for each row, so a switch that shows as on owes it to this row's
    // setDirectSharing and not to the row before.
    privacy.direct = false;
    privacy.capture = privacy.postEvents = row.granted;
    startHost();
    onMain([&] { controller->setDirectSharing(row.on); });
    EXPECT_EQ(model().permissions, row.shows);
    stopHost();
  }
}

TEST_F(PanelModelTest, AddressRowsKeepTheControllersOrderAndTheHintWantsNoTailscale) {
  interfaces.set({FakeInterfaces::ipv4("docker0", "172.17.0.1"),
                  FakeInterfaces::ipv4("tailscale0", "100.64.1.2"),
                  FakeInterfaces::ipv4("wlp2s0", "192.168.1.30"),
                  FakeInterfaces::ipv4("enp3s0", "10.0.0.5")});
  startHost();
  // The expected rows come from the controller's own list, so this test pins how the model carries
  // the order and labels, not which order the controller chooses.
  auto addresses = onMain([&] { return controller->addresses(); });
  PanelModel::Addresses shown = model().addresses;
  EXPECT_TRUE(shown.shown);
  // Must stop the test on a mismatch, because the loop indexes the shown rows by the controller's
  // count.
  ASSERT_EQ(shown.rows.size(), addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(shown.rows[i],
              (PanelModel::AddressRow{PanelModel::addressLabel(addresses[i]), addresses[i].ip}))
        << i;
  }
  EXPECT_FALSE(shown.tailscaleHintShown);

  // Replaces the whole set of interfaces. With the Tailscale address gone the hint appears, the
  // last field below; with no interfaces at all the card itself hides.
  interfaces.set({FakeInterfaces::ipv4("eth0", "192.168.1.20")});
  advance(HostController::pollInterval);
  EXPECT_EQ(model().addresses,
            (PanelModel::Addresses{true, {{"Wi-Fi / Ethernet", "192.168.1.20"}}, true}));
  interfaces.set({});
  advance(HostController::pollInterval);
  EXPECT_FALSE(model().addresses.shown);
}

// "e1" starts like an Ethernet name but is shown as it stands, as docker0 is: an interface that is
// not recognised is labelled with its own name. Note that the address passed in takes the IP
// first, while the rows list the interface first.
TEST(PanelModelAddressLabel, NamesTheKindOfNetworkFromTheInterface) {
  struct Row {
    const char* interface;
    const char* ip;
    const char* label;
  };
  for (const Row& row : std::vector<Row>{{"eth0", "192.168.1.2", "Wi-Fi / Ethernet"},
                                         {"enp3s0", "192.168.1.2", "Wi-Fi / Ethernet"},
                                         {"wlan0", "192.168.1.2", "Wi-Fi / Ethernet"},
                                         {"wlp2s0", "10.1.2.3", "Wi-Fi / Ethernet"},
                                         {"tailscale0", "100.100.1.1", "Tailscale"},
                                         // The range decides, not the name.
                                         {"eth1", "100.64.0.9", "Tailscale"},
                                         {"docker0", "172.17.0.1", "docker0"},
                                         {"e1", "10.0.0.1", "e1"}}) {
    EXPECT_EQ(PanelModel::addressLabel({row.ip, row.interface}), row.label) << row.interface;
  }
}

TEST_F(PanelModelTest, CopyKeyReadsCopiedOnlyWhileCopied) {
  startHost();
  EXPECT_EQ(model(false).pair.copyLabel, "Copy key");
  EXPECT_EQ(model(true).pair.copyLabel, "Copied");
}

TEST_F(PanelModelTest, TheUnlockLineShowsWhileTheKeyWaitsForTheKeyring) {
  // Closed before the start, so the host meets a keyring it cannot use yet. That is a wait, not a
  // failed save, and the model keeps the two lines apart.
  secrets.closed = true;
  startHost();
  EXPECT_TRUE(model().pair.keyAsideShown);
  EXPECT_FALSE(model().pair.keyNotSavedShown);
  secrets.closed = false;
  advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(model().pair.keyAsideShown);
}

TEST_F(PanelModelTest, TheUseTheSavedKeyLineShowsWhileTheKeyringCannotGiveIt) {
  // A saved key exists but reading it fails. The model then carries an empty key, not a
  // replacement, and once reads work the retry brings back the very same saved key.
  secrets.items["pairingKey"] = bytesOf("ABCD-EFGH-JKMN-PQRS");
  secrets.failing.insert("pairingKey");
  startHost();
  EXPECT_TRUE(model().pair.keyLockedShown);
  EXPECT_FALSE(model().pair.keyAsideShown);
  EXPECT_EQ(model().pair.key, "");
  secrets.failing.clear();
  advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(model().pair.keyLockedShown);
  EXPECT_EQ(model().pair.key, "ABCD-EFGH-JKMN-PQRS");
}

// What stands in the pair card while there is no key to scan or type.
TEST_F(PanelModelTest, WithoutAKeyTheHintSaysWhyAndNothingOffersOne) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* hint;
    bool hasKey;
  };
  // Used by the last case to keep the keyring's answer outstanding. The cases capture it by
  // reference, so it is declared before them and outlives them.
  auto keyring = std::make_shared<HeldTaskPool>();
  const std::vector<Case> cases{
      {"key", [&] { startHost(); }, PanelModel::Pair::hint, true},
      {"aside",
       [&] {
         secrets.closed = true;
         startHost();
       },
       PanelModel::Pair::hint, true},
      {"locked",
       [&] {
         secrets.items["pairingKey"] = bytesOf("ABCD-EFGH-JKMN-PQRS");
         secrets.failing.insert("pairingKey");
         startHost();
       },
       PanelModel::Pair::lockedHint, false},
      {"notAnsweredYet", [&] { createHost(keyring); }, PanelModel::Pair::pendingHint, false},
  };
  for (const Case& c : cases) {
    // Starts each case from a fresh store; otherwise the closed flag, the saved item or the
    // failing read of one case would carry into the next.
    secrets = FakeSecretStore();
    c.arrange();
    PanelModel::Pair pair = model().pair;
    EXPECT_EQ(pair.hintText, c.hint) << c.name;
    EXPECT_EQ(pair.hasKey, c.hasKey) << c.name;
    // Ties the flag to the key itself. The "aside" case has a key although the keyring is closed,
    // so it keeps the ordinary hint.
    EXPECT_EQ(pair.key.empty(), !c.hasKey) << c.name;
    stopHost();
  }
}

TEST_F(PanelModelTest, TheKeyNotSavedLineStaysUntilANewKeyIsSaved) {
  startHost();
  const std::string old = onMain([&] { return controller->pairingKey(); });
  // Set after the first key is in place, so it is the replacement that cannot be saved. The old
  // key then stays in use, as the check below shows.
  secrets.available = false;
  onMain([&] { controller->regeneratePairingKey(); });
  clock->runUntilIdle();
  PanelModel m = model();
  EXPECT_TRUE(m.pair.keyNotSavedShown);
  EXPECT_EQ(m.pair.key, old);
  // Copying the old key, or a device coming and going, leaves it.
  EXPECT_TRUE(model(true).pair.keyNotSavedShown);
  auto phone = connectAndGreet("Rosa's iPhone");
  phone->leave();
  clock->runUntilIdle();
  EXPECT_TRUE(model().pair.keyNotSavedShown);

  secrets.available = true;
  // A second new key is asked for once the store works again; saving that one is what clears the
  // line and changes the key.
  onMain([&] { controller->regeneratePairingKey(); });
  clock->runUntilIdle();
  m = model();
  EXPECT_FALSE(m.pair.keyNotSavedShown);
  EXPECT_NE(m.pair.key, old);
}

TEST_F(PanelModelTest, SwitchesAndCheckboxShowWhatTheControllerPublishes) {
  startHost();
  PanelModel m = model();
  // The first field is keeping available, the second the virtual display; the two swap values
  // below, which would expose fields wired the wrong way round.
  EXPECT_EQ(m.availability, (PanelModel::Availability{true, false}));
  EXPECT_EQ(m.footer, PanelModel::Footer{false});
  onMain([&] {
    controller->setKeepAvailable(false);
    controller->setLaunchAtLogin(true);
    controller->setVirtualDisplay(true);
  });
  clock->runUntilIdle();
  // Confirms the display really came on once the clock was idle, before the model's switch is
  // compared with it.
  ASSERT_TRUE(onMain([&] { return controller->virtualDisplayOn(); }));
  m = model();
  EXPECT_EQ(m.availability, (PanelModel::Availability{false, true}));
  EXPECT_EQ(m.footer, PanelModel::Footer{true});
}

TEST_F(PanelModelTest, TheDisplaysDetailSaysWhatClosingTheLidDoes) {
  using Texts = PanelModel::Availability;
  using Handler = PowerManager::LidHandler;
  struct Row {
    const char* name;
    Handler handler;
    bool refused;
    bool battery;
    bool displayOn;
    const char* detail;
  };
  // The rows give an order of precedence: Plasma handling the lid decides first, then a display
  // that is off gives the plain promise, then battery, then a refusal. So "refusedOnBattery" shows
  // the battery text and "plasmaRefused" the Plasma one.
  for (const Row& row : std::vector<Row>{
           {"off", Handler::system, false, false, false, Texts::displayPromise},
           {"offOnBattery", Handler::system, false, true, false, Texts::displayPromise},
           {"held", Handler::system, false, false, true, Texts::displayPromise},
           {"onBattery", Handler::system, false, true, true, Texts::displayOnBattery},
           {"refused", Handler::system, true, false, true, Texts::displayRefused},
           // On battery nothing is asked for, so nothing is refused.
           {"refusedOnBattery", Handler::system, true, true, true, Texts::displayOnBattery},
           {"plasmaOff", Handler::plasma, false, false, false, Texts::displayPlasma},
           {"plasmaRefused", Handler::plasma, true, false, true, Texts::displayPlasma},
       }) {
    // The power state is set before each start and the host is stopped after each row, so every
    // row is judged by a host that began under its own conditions.
    power.handler = row.handler;
    power.lidRefused = row.refused;
    power.battery = row.battery;
    startHost();
    onMain([&] { controller->setVirtualDisplay(row.displayOn); });
    clock->runUntilIdle();
    PanelModel::Availability shown = model().availability;
    // A refused lid request or running on battery changes the detail text but does not turn the
    // display off.
    EXPECT_EQ(shown.virtualDisplayOn, row.displayOn) << row.name;
    EXPECT_EQ(shown.displayDetail, row.detail) << row.name;
    stopHost();
  }
}

}  // namespace
}  // namespace zyno::test
