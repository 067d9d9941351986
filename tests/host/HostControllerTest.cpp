// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostController.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <regex>

#include "protocol/PairingKey.h"
#include "tests/fakes/HeldTaskPool.h"
#include "tests/host/HostFixture.h"
#include "transport/ZynoSecurity.h"

namespace zyno::test {
namespace {

using Kind = PowerManager::Kind;
using Status = HostController::Status;
using Property = HostController::Property;

// The host keeps its state on the main queue, so tests read the controller through onMain; a
// direct call aborts in debug builds. The fakes of the keyring, settings, power and network come
// from HostFixture and are read directly, which lets a test compare what the host says with what
// it actually did.
struct HostControllerTest : HostFixture {
  // Reads the keyring fake and not the controller, so a key that was published but never stored
  // shows up as a difference. A missing item gives the empty string.
  std::string savedKey() {
    auto it = secrets.items.find("pairingKey");
    return it == secrets.items.end() ? "" : std::string(textOf(it->second));
  }
  // A save may reach the store as an update or as an add, so both are counted. The count runs from
  // the last time a test cleared secrets.calls, or from the start of the test.
  size_t keyWrites() { return secrets.callsOf("update").size() + secrets.callsOf("add").size(); }
  std::string pairingKey() {
    return onMain([&] { return controller->pairingKey(); });
  }
  // Asks for a new key and lets the keyring answer.
  void regenerate() {
    onMain([&] { controller->regeneratePairingKey(); });
    // The key is saved off the main queue, so the outcome is known only after the queues have run.
    // Tests that need the moment in between call regeneratePairingKey themselves.
    clock->runUntilIdle();
  }
};

TEST_F(HostControllerTest, FirstStartSavesIdentityAndKeyAndHoldsTheSystemAssertion) {
  startHost();
  onMain([&] {
    const std::string id = controller->hostID();
    EXPECT_TRUE(std::regex_match(
        id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(defaults.values().at("hostID"), FakeDefaultsStore::Value(id));

    // Sixteen characters in four groups of four, plus the three dashes between them: 16 + 3 = 19.
    EXPECT_EQ(controller->pairingKey().size(), 19u);
    EXPECT_EQ(savedKey(), controller->pairingKey());
    EXPECT_TRUE(controller->keepAvailable());
    // Keeping the system awake does not depend on a client, so this assertion is held right after
    // the start. The display one waits for an admitted device.
    EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 1);
    EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 0);
    EXPECT_FALSE(controller->virtualDisplayOn());
    EXPECT_EQ(controller->flags(), (HostFlags{false, std::nullopt, true}));
    EXPECT_EQ(controller->status(), Status::ready());
    ASSERT_EQ(controller->addresses().size(), 1u);
    EXPECT_EQ(controller->addresses()[0].ip, "192.168.1.20");

    // The listener speaks the published key, on the preferred port.
    EXPECT_EQ(listeners.requests(), std::vector<uint16_t>{47800});
    EXPECT_EQ(listeners.last()->parameters(), ZynoSecurity::parameters(controller->pairingKey()));
    ASSERT_TRUE(advertiser.current);
    EXPECT_EQ(*advertiser.current,
              (ServiceRecord{"Studio", "_zyno._tcp", 47800, {{"id", id}, {"v", "1"}}}));
  });
}

TEST_F(HostControllerTest, SecondStartKeepsIdentityAndKey) {
  startHost();
  const std::string id = onMain([&] { return controller->hostID(); });
  const std::string key = pairingKey();
  stopHost();
  // Forgets the writes of the first start, so that the count at the end covers the second start
  // alone.
  secrets.calls.clear();

  startHost();
  EXPECT_EQ(onMain([&] { return controller->hostID(); }), id);
  EXPECT_EQ(pairingKey(), key);
  EXPECT_EQ(keyWrites(), 0u);
}

// The fallback name has to reach the pairing link, the advertised service and the greeting alike,
// or a phone would see one computer under different names. All three are checked.
TEST_F(HostControllerTest, ComputerWithoutANameIsCalledComputer) {
  systemInfo.name = "";
  startHost();
  EXPECT_EQ(onMain([&] { return controller->pairingLink().name; }), "Computer");
  ASSERT_TRUE(advertiser.current);
  EXPECT_EQ(advertiser.current->name, "Computer");
  auto phone = connectAndGreet();
  auto welcomes = phone->messagesOf<msg::Welcome>();
  ASSERT_EQ(welcomes.size(), 1u);
  EXPECT_EQ(welcomes[0].value.hostName, "Computer");
}

// Each case starts a host of its own on an otherwise empty store.
struct SavedKeyCase {
  const char* name;
  std::optional<Bytes> saved;  // nothing: no item
  bool unreadable;
  std::string published;  // "" : a new key
  // False means the stored bytes must stay exactly as they were, even where the published form
  // differs from them.
  bool rewritten;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const SavedKeyCase& c, std::ostream* os) { *os << c.name; }

// HostControllerTest already brings the testing::Test base, so only the parameter interface is
// added here; TestWithParam would bring a second one.
struct SavedKeyTest : HostControllerTest, testing::WithParamInterface<SavedKeyCase> {};

TEST_P(SavedKeyTest, PublishesTheSavedKeyOrANewOne) {
  const SavedKeyCase& c = GetParam();
  // The item has to be in place before the start, because that is when the host looks for a saved
  // key.
  if (c.saved) secrets.items["pairingKey"] = *c.saved;
  if (c.unreadable) secrets.failing.insert("pairingKey");

  startHost();
  const std::string key = pairingKey();
  if (!c.published.empty()) {
    EXPECT_EQ(key, c.published);
  } else {
    EXPECT_EQ(key.size(), 19u);
    // Normalizing drops the dashes, so a new key of 19 shown characters leaves 16 that count.
    EXPECT_EQ(PairingKey::normalize(key).size(), 16u);
    if (c.saved) {
      // Guards against publishing the rejected text itself: what was saved must not come back as
      // the new key.
      EXPECT_NE(bytesOf(key), *c.saved);
    }
  }
  if (c.rewritten) {
    EXPECT_EQ(savedKey(), key);
  } else {
    EXPECT_EQ(keyWrites(), 0u);
    if (c.saved) {
      EXPECT_EQ(secrets.items["pairingKey"], *c.saved);
    }
  }
}

// A saved key counts by its 16 characters, not by its spelling. "abcd efgh jkmn pqrs" is published
// in capitals with dashes, while the store keeps the lower-case text. With 15 or 17 characters, or
// with bytes that are not UTF-8 (0xFF never occurs in it), the key is replaced and the new one is
// saved.
INSTANTIATE_TEST_SUITE_P(
    HostControllerTest, SavedKeyTest,
    testing::Values(
        SavedKeyCase{"DisplayForm", bytesOf("ABCD-EFGH-JKMN-PQRS"), false, "ABCD-EFGH-JKMN-PQRS",
                     false},
        SavedKeyCase{"LowerCaseSpaced", bytesOf("abcd efgh jkmn pqrs"), false,
                     "ABCD-EFGH-JKMN-PQRS", false},
        SavedKeyCase{"FifteenCharacters", bytesOf("ABCD-EFGH-JKMN-PQR"), false, "", true},
        SavedKeyCase{"SeventeenCharacters", bytesOf("ABCD-EFGH-JKMN-PQRST"), false, "", true},
        SavedKeyCase{"NotText", Bytes{0xFF, 0xFE, 0x41}, false, "", true},
        SavedKeyCase{"NoItem", std::nullopt, false, "", true}),
    [](const testing::TestParamInfo<SavedKeyCase>& info) { return std::string(info.param.name); });

struct KeepAvailableCase {
  const char* name;
  // Without a value nothing is put in the settings at all, which is the state of a first start.
  std::optional<FakeDefaultsStore::Value> saved;
  bool expected;
};

void PrintTo(const KeepAvailableCase& c, std::ostream* os) { *os << c.name; }

struct KeepAvailableTest : HostControllerTest, testing::WithParamInterface<KeepAvailableCase> {};

// The setting has to agree in three places: the controller's property, the power assertion
// actually held, and the flags that carry keepAwake.
TEST_P(KeepAvailableTest, ReadsTrueUnlessSavedFalse) {
  const KeepAvailableCase& c = GetParam();
  if (c.saved) defaults.put("keepAvailable", *c.saved);
  startHost();
  onMain([&] {
    EXPECT_EQ(controller->keepAvailable(), c.expected);
    EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), c.expected ? 1 : 0);
    EXPECT_EQ(controller->flags().keepAwake, c.expected);
  });
}

// Only a saved boolean false switches it off. The text "no" is not a boolean, so it counts as not
// saved and reads as true.
INSTANTIATE_TEST_SUITE_P(
    HostControllerTest, KeepAvailableTest,
    testing::Values(KeepAvailableCase{"NotSaved", std::nullopt, true},
                    KeepAvailableCase{"SavedTrue", FakeDefaultsStore::Value(true), true},
                    KeepAvailableCase{"SavedFalse", FakeDefaultsStore::Value(false), false},
                    KeepAvailableCase{"SavedText", FakeDefaultsStore::Value(std::string("no")),
                                      true}),
    [](const testing::TestParamInfo<KeepAvailableCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(HostControllerTest, SwitchingKeepAvailableSavesAppliesAndPublishes) {
  startHost();
  std::vector<Property> seen;
  // The observer stays registered as long as this token lives, so the result must be kept;
  // discarding it would end the observation at once.
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });

  onMain([&] {
    controller->setKeepAvailable(false);
    EXPECT_EQ(defaults.values().at("keepAvailable"), FakeDefaultsStore::Value(false));
    EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 0);
    EXPECT_FALSE(controller->flags().keepAwake);
    // Every assignment notifies, changed or not.
    controller->setKeepAvailable(false);
    // Two calls with false have been made so far, and the second changed nothing, yet both are
    // counted.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::keepAvailable), 2);

    controller->setKeepAvailable(true);
    EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 1);
    EXPECT_TRUE(controller->flags().keepAwake);
  });

  // A dropped token unregisters the observer.
  token.reset();
  // Clears the notices of the switches above, so that anything seen afterwards could only come
  // from an observer that is still registered.
  seen.clear();
  onMain([&] { controller->setKeepAvailable(true); });
  EXPECT_TRUE(seen.empty());
}

// The switch shows what the user asked for and not whether the system took it: after a failed
// registration it still reads true, and the log line is the sole trace of the failure.
TEST_F(HostControllerTest, LaunchAtLoginFailureIsLoggedAndTheSwitchKept) {
  startHost();
  onMain([&] {
    EXPECT_FALSE(controller->launchAtLogin());
    loginItem.failure = "no autostart folder";
    controller->setLaunchAtLogin(true);
    EXPECT_TRUE(controller->launchAtLogin());
    EXPECT_THAT(logLines,
                testing::ElementsAre("Zyno: launch at login failed: no autostart folder"));
    EXPECT_EQ(loginItem.calls, std::vector<std::string>{"register"});

    loginItem.failure.reset();
    controller->setLaunchAtLogin(false);
    EXPECT_FALSE(controller->launchAtLogin());
    EXPECT_EQ(loginItem.calls, (std::vector<std::string>{"register", "unregister"}));
    // Still the one line of the failed registration; the successful unregistering adds none.
    EXPECT_EQ(logLines.size(), 1u);
  });
}

TEST_F(HostControllerTest, PollAssignsAddressesOnlyWhenTheListChanges) {
  interfaces.set(
      {FakeInterfaces::ipv4("eth0", "192.168.1.20"), FakeInterfaces::ipv4("wlan0", "10.0.0.5")});
  startHost();
  std::vector<Property> seen;
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });
  auto count = [&](Property p) { return std::count(seen.begin(), seen.end(), p); };

  // Three seconds are three polls at one a second, which is where the counts of 3 below come from.
  // The address list is compared with the last one first, so it gives no notice while it stays
  // equal.
  clock->advance(seconds(3));
  EXPECT_EQ(count(Property::addresses), 0);
  // The permissions and the statistics are assigned on every poll.
  EXPECT_EQ(count(Property::screenAccess), 3);
  EXPECT_EQ(count(Property::accessibilityAccess), 3);
  EXPECT_EQ(count(Property::liveStats), 3);

  // The same addresses in another order are a change.
  interfaces.set(
      {FakeInterfaces::ipv4("wlan0", "10.0.0.5"), FakeInterfaces::ipv4("eth0", "192.168.1.20")});
  clock->advance(seconds(1));
  EXPECT_EQ(count(Property::addresses), 1);
  // The order matters to the comparison because it is kept in the list: the first address is now
  // the one the system names first.
  EXPECT_EQ(onMain([&] { return controller->addresses()[0].ip; }), "10.0.0.5");
  clock->advance(seconds(2));
  EXPECT_EQ(count(Property::addresses), 1);

  privacy.capture = false;
  // Access is not pushed to the host here; the next poll picks up the change, so one interval has
  // to pass.
  clock->advance(seconds(1));
  EXPECT_FALSE(onMain([&] { return controller->screenAccess(); }));
}

TEST_F(HostControllerTest, PairingLinkCarriesTheListenersPort) {
  startHost();
  onMain([&] {
    PairingLink link = controller->pairingLink();
    EXPECT_EQ(link.hostID, controller->hostID());
    EXPECT_EQ(link.name, "Studio");
    EXPECT_EQ(link.key, controller->pairingKey());
    EXPECT_EQ(link.addresses, std::vector<std::string>{"192.168.1.20"});
    EXPECT_EQ(link.port, 47800);
  });
}

// The preferred port is tried first, then any port the system gives. The link and the
// advertisement must both name the port that was really opened, or devices would dial 47800 and
// find no host there.
TEST_F(HostControllerTest, TakenPortFallsBackToAnyPort) {
  listeners.refusePort(47800);
  startHost();
  EXPECT_EQ(listeners.requests(), (std::vector<uint16_t>{47800, NetListenerFactory::anyPort}));
  EXPECT_EQ(status(), Status::ready());
  EXPECT_EQ(onMain([&] { return controller->pairingLink().port; }),
            FakeNetListenerFactory::systemPort);
  EXPECT_EQ(advertiser.current->port, FakeNetListenerFactory::systemPort);
}

TEST_F(HostControllerTest, NoPortAtAllIsAnErrorWithoutRetry) {
  // With this refusal neither attempt gets a port: the request for 47800 fails as well as the one
  // for any port, which makes the two requests counted at the end.
  listeners.refusePort(NetListenerFactory::anyPort);
  startHost();
  EXPECT_EQ(status(), Status::error("Couldn't open a network port"));
  // Without a listener there is no real port to name, so the link falls back to the preferred one.
  EXPECT_EQ(onMain([&] { return controller->pairingLink().port; }), 47800);
  EXPECT_FALSE(advertiser.current);
  // Five times the two seconds after which a failed listener is made again, so a retry would have
  // shown up as a third request.
  clock->advance(seconds(10));
  EXPECT_EQ(listeners.requests().size(), 2u);
}

TEST_F(HostControllerTest, FailedListenerIsRecreatedTwoSecondsLater) {
  startHost();
  listeners.last()->fail(Error("posix", 9, "Bad file descriptor"));
  clock->runUntilIdle();
  EXPECT_EQ(status(), Status::error("Bad file descriptor"));
  // Stops just short of the delay: at 1.9 seconds there is still one listener, and the 0.1 seconds
  // that follow complete the two seconds and bring the second.
  clock->advance(seconds(1.9));
  EXPECT_EQ(listeners.listeners().size(), 1u);
  clock->advance(seconds(0.1));
  ASSERT_EQ(listeners.listeners().size(), 2u);
  EXPECT_EQ(status(), Status::ready());
  // One publication for each listener: the service is announced again with the new one, since its
  // port may differ.
  EXPECT_EQ(advertiser.published.size(), 2u);
}

TEST_F(HostControllerTest, TakeOverClosesTheFirstClientWithANotice) {
  startHost();
  auto first = connectAndGreet("First");
  EXPECT_EQ(status(), Status::connected("First"));
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 1);
  // Held weakly, so that the test does not keep the session alive itself; it expires when the host
  // has let go of it.
  auto firstSession = std::weak_ptr<HostSession>(activeSession());

  auto second = connectAndGreet("Second");
  EXPECT_EQ(status(), Status::connected("Second"));
  EXPECT_EQ(first->notices(), std::vector<std::string>{"Another device took control"});
  // The connection stays open for a moment after the notice, which gives the text time to go out.
  // The cancellation follows within 0.1 seconds.
  EXPECT_FALSE(first->cancelled());
  // The displaced session lives on until its connection has ended.
  EXPECT_FALSE(firstSession.expired());

  clock->advance(seconds(0.1));
  EXPECT_TRUE(first->cancelled());
  // The cancelled connection reports its end through the queues, and only that end releases the
  // displaced session and empties the pending list.
  clock->runUntilIdle();
  EXPECT_TRUE(firstSession.expired());
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 0u);
  // Its end does not reset the status, and the display assertion stays held
  // (the one taken for the first device).
  EXPECT_EQ(status(), Status::connected("Second"));
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 1);
  // Two assertions were ever requested. A third would mean that the take-over had dropped the
  // display assertion and taken it anew, leaving a gap in which the display could sleep.
  EXPECT_EQ(power.created.size(), 2u);  // system, display
  // Its capture stopped; the second client's runs.
  EXPECT_EQ(capture.runningCount(), 1);
  EXPECT_TRUE(second->notices().empty());

  second->leave();
  EXPECT_EQ(status(), Status::ready());
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 0);
  EXPECT_EQ(capture.runningCount(), 0);
}

// A command-only client is welcomed but never becomes the active session. It stays among the
// pending ones until it leaves, so neither its arrival nor its end may touch the status, the
// session or the power assertions of the active device.
TEST_F(HostControllerTest, CommandOnlyClientNeverDisturbsTheActiveOne) {
  startHost();
  auto phone = connectAndGreet("Phone");
  auto active = activeSession();

  Hello h;
  h.deviceName = "Watch";
  h.commandOnly = true;
  auto watch = connectAndGreet(h);
  EXPECT_EQ(status(), Status::connected("Phone"));
  EXPECT_EQ(activeSession(), active);
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 1u);
  EXPECT_TRUE(phone->notices().empty());
  EXPECT_FALSE(phone->cancelled());
  EXPECT_EQ(power.created.size(), 2u);

  watch->leave();
  EXPECT_EQ(status(), Status::connected("Phone"));
  EXPECT_EQ(activeSession(), active);
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 0u);
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 1);
}

// A connection counts as pending before it has said hello. Its end must empty the pending list
// without ever having taken the display assertion.
TEST_F(HostControllerTest, ClientLeavingBeforeHelloReturnsStatusToReady) {
  startHost();
  auto stranger = connect();
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 1u);
  stranger->leave();
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 0u);
  EXPECT_EQ(status(), Status::ready());
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 0);
}

TEST_F(HostControllerTest, ActiveClientLeavingClearsStatusStatsAndDisplayAssertion) {
  startHost();
  auto phone = connectAndGreet("Phone");
  capture.pushFrame(makeTestFrame());
  // The statistics are put together by the poll, so the frame's size appears in them only after
  // time has passed.
  clock->advance(seconds(2));
  EXPECT_THAT(onMain([&] { return controller->liveStats(); }), testing::EndsWith("1920×1080"));

  phone->leave();
  onMain([&] {
    EXPECT_EQ(controller->status(), Status::ready());
    EXPECT_EQ(controller->liveStats(), "");
    // The host must let go of the session as well as reset what it shows; otherwise a later lock
    // change or disconnect would go to a device that has left.
    EXPECT_EQ(controller->activeSession(), nullptr);
  });
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 0);
}

// Where access opens only while someone views (GNOME's direct session):
// it opens for the admitted device, stays for a take-over, closes when the
// last leaves; a stop at the computer reaches the device that views.
TEST_F(HostControllerTest, TheDesktopHearsWhoViewsAndAStopAtTheComputerReachesTheDevice) {
  privacy.offersDirect = true;
  startHost();
  auto stranger = connect();
  EXPECT_EQ(privacy.viewing, std::vector<bool>{});
  auto phone = connectAndGreet("Phone");
  auto tablet = connectAndGreet("Tablet");
  // One true for each admitted device and none for the stranger, who has said no hello. The
  // take-over reports true again without a false in between, so access does not close and reopen.
  EXPECT_EQ(privacy.viewing, (std::vector<bool>{true, true}));
  // Gives the displaced phone's connection time to end. That end must not report false, because
  // the tablet still views.
  clock->advance(seconds(0.1));
  clock->runUntilIdle();
  EXPECT_EQ(privacy.viewing, (std::vector<bool>{true, true}));

  privacy.captureTexts.notice = "Stopped at the computer.";
  privacy.stop();
  clock->runUntilIdle();
  // The text comes from the privacy fake and is passed on as it is, so the device can say why the
  // picture stopped.
  EXPECT_EQ(tablet->notices(), std::vector<std::string>{"Stopped at the computer."});
  EXPECT_FALSE(onMain([&] { return controller->screenAccess(); }));

  tablet->leave();
  // False comes when the last viewing device leaves. The stranger is still connected at this point
  // and does not count as a viewer.
  EXPECT_EQ(privacy.viewing, (std::vector<bool>{true, true, false}));
  stranger->leave();
}

TEST_F(HostControllerTest, TheDirectSharingSwitchIsPublishedOnlyWhereItIsOffered) {
  // Both cases run in one test, so each pass starts a host of its own and stops it at the end;
  // what is offered is set before the start.
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    privacy.offersDirect = offered;
    privacy.direct = false;
    startHost();
    int told = 0;
    auto token = onMain([&] {
      return controller->observe([&](HostController::Property p) {
        if (p == HostController::Property::directSharing) ++told;
      });
    });
    onMain([&] { controller->setDirectSharing(true); });
    // Where direct sharing is not offered, the call changes nothing and notifies nobody, so the
    // setting, the property and the count of notices all stay as they were.
    EXPECT_EQ(privacy.direct, offered);
    EXPECT_EQ(onMain([&] { return controller->directSharing(); }), offered);
    EXPECT_EQ(onMain([&] { return controller->directSharingOffered(); }), offered);
    EXPECT_EQ(told, offered ? 1 : 0);
    token.reset();
    stopHost();
  }
}

// Ends the session in the way a take-over does, with the cancellation shortly after, but says
// nothing to the device: the user at the computer asked for it.
TEST_F(HostControllerTest, DisconnectEndsTheActiveClientWithoutNotice) {
  startHost();
  auto phone = connectAndGreet("Phone");
  onMain([&] { controller->disconnect(); });
  clock->advance(seconds(0.1));
  EXPECT_TRUE(phone->cancelled());
  EXPECT_TRUE(phone->notices().empty());
  clock->runUntilIdle();
  EXPECT_EQ(status(), Status::ready());
}

TEST_F(HostControllerTest, ANewKeyEndsEveryConnectionOfTheOldKeyAndListensWithTheNewOne) {
  startHost();
  auto phone = connectAndGreet("Phone");
  Hello h;
  h.deviceName = "Watch";
  h.commandOnly = true;
  auto watch = connectAndGreet(h);
  // Two clients that say nothing yet: one stays silent throughout, the other greets in the middle
  // of the key change.
  auto silent = connect();
  auto late = connect();
  const std::string old = pairingKey();

  // Only starts the change. The regenerate helper would also run the queues to the end, and the
  // hello below has to arrive while the save is still under way.
  onMain([&] { controller->regeneratePairingKey(); });
  // A client of the old key says hello while the keyring saves the new one,
  // before its connection is cancelled: it must not become the active one.
  late->hello("Late");
  const std::string key = pairingKey();
  EXPECT_NE(key, old);
  EXPECT_EQ(savedKey(), key);
  EXPECT_TRUE(late->messagesOf<msg::Welcome>().empty());
  clock->advance(seconds(0.1));
  for (Client* client : {phone.get(), watch.get(), silent.get(), late.get()}) {
    EXPECT_TRUE(client->cancelled());
    EXPECT_TRUE(client->notices().empty());
  }
  ASSERT_EQ(listeners.listeners().size(), 2u);
  // The old listener has to be cancelled, not just replaced: it still accepts the old key, and a
  // device holding that key could otherwise go on connecting.
  EXPECT_EQ(listeners.listeners()[0]->state(), NetListener::State::cancelled);
  EXPECT_EQ(listeners.last()->parameters(), ZynoSecurity::parameters(key));
  clock->runUntilIdle();
  EXPECT_EQ(status(), Status::ready());
  EXPECT_EQ(activeSession(), nullptr);
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 0u);
  EXPECT_EQ(capture.runningCount(), 0);

  // A client of the new key gets in.
  auto next = connectAndGreet("Next");
  EXPECT_EQ(status(), Status::connected("Next"));
}

TEST_F(HostControllerTest, AConnectionTheOldListenerAcceptsWhileTheNewKeyIsSavedIsNotAdmitted) {
  startHost();
  // Keeps the first listener at hand, because listeners.last() gives the new one once the key has
  // changed.
  auto old = listeners.last();
  auto late = std::make_unique<Client>(*clock);
  // The device the user wants out reconnects while the store saves the key.
  secrets.whileWriting = [&] { netQueue->runAsTask([&] { old->handOver(late->conn); }); };
  onMain([&] { controller->regeneratePairingKey(); });
  clock->runUntilIdle();
  // The hook refers to local variables of this test, so it is removed before a later write could
  // call it.
  secrets.whileWriting = nullptr;
  // Lets the late connection finish its handshake and greet, which gives it the chance to be
  // admitted. Without these steps the missing Welcome would prove nothing.
  late->conn->becomeReady();
  clock->runUntilIdle();
  late->hello("Late");
  clock->advance(seconds(1));

  EXPECT_TRUE(late->cancelled());
  EXPECT_TRUE(late->messagesOf<msg::Welcome>().empty());
  EXPECT_EQ(status(), Status::ready());
  EXPECT_EQ(activeSession(), nullptr);
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), 0u);
}

// The order is save first, then publish, then cut off the old connections. When the save fails,
// the later steps must not happen, or the host would use a key that is gone after a restart.
TEST_F(HostControllerTest, ANewKeyThatCannotBeSavedChangesNothing) {
  startHost();
  auto phone = connectAndGreet("Phone");
  const std::string old = pairingKey();
  std::vector<Property> seen;
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });
  logLines.clear();

  secrets.available = false;
  onMain([&] { controller->regeneratePairingKey(); });
  // Long enough for the cancellation that follows a successful change after 0.1 seconds, so a
  // connection cut off by mistake would show below.
  clock->advance(seconds(1));
  EXPECT_EQ(pairingKey(), old);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKey), 0);
  // The failure is told through a property of its own. pairingKey gives no notice, since the key
  // is the same as before.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKeyKept), 1);
  EXPECT_EQ(logged("Zyno: the new pairing key could not be saved"), 1);
  // Nothing was revoked, since nothing changed.
  EXPECT_FALSE(phone->cancelled());
  EXPECT_EQ(status(), Status::connected("Phone"));
  ASSERT_EQ(listeners.listeners().size(), 1u);
  EXPECT_EQ(listeners.last()->parameters(), ZynoSecurity::parameters(old));
  EXPECT_EQ(onMain([&] { return controller->pairingLink().key; }), old);

  // The store answers again: the old key is what a restart loads.
  secrets.available = true;
  stopHost();
  startHost();
  EXPECT_EQ(pairingKey(), old);
}

TEST_F(HostControllerTest, AKeyNotSavedStaysPublishedUntilANewKeyIsSaved) {
  startHost();
  auto kept = [&] { return onMain([&] { return controller->pairingKeyKept(); }); };
  EXPECT_FALSE(kept());
  secrets.available = false;
  // Two failures in a row: the second must leave the mark standing and not switch it back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    regenerate();
    EXPECT_TRUE(kept()) << attempt;
  }
  // The poll and the timers leave it as it is.
  clock->advance(seconds(5));
  EXPECT_TRUE(kept());

  secrets.available = true;
  std::vector<Property> seen;
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });
  regenerate();
  EXPECT_FALSE(kept());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKeyKept), 1);
}

// A keyring that is locked (as under automatic login) cannot take a new key
// without a prompt: the store keeps it aside, and the host still starts with
// it, says so once, and asks the store again until the keyring holds it.
TEST_F(HostControllerTest, AKeyTheKeyringCannotTakeYetStartsTheHostAndMovesInLater) {
  secrets.closed = true;
  startHost();
  const std::string key = pairingKey();
  auto aside = [&] { return onMain([&] { return controller->pairingKeyAside(); }); };
  EXPECT_EQ(status(), Status::ready());
  // The fake lists the key among its items although the keyring is closed; whether it still lies
  // outside the keyring is what pairingKeyAside tells.
  EXPECT_EQ(savedKey(), key);
  EXPECT_TRUE(aside());
  EXPECT_EQ(logged("Zyno: the keyring is locked, so the pairing key is kept in a file"), 1);

  std::vector<Property> seen;
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });
  secrets.calls.clear();
  clock->advance(HostController::keyringRetryInterval * 2);
  // One question to the store for each interval that passed. Both found the keyring still closed,
  // so the state is unchanged and observers hear nothing.
  EXPECT_EQ(secrets.callsOf("settle").size(), 2u);
  EXPECT_TRUE(aside());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKeyAside), 0);

  // The person unlocks the keyring.
  secrets.closed = false;
  clock->advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(aside());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKeyAside), 1);
  EXPECT_TRUE(secrets.aside.empty());
  EXPECT_EQ(pairingKey(), key) << "the key shown stays the key";
  // Cleared after the move, so that the three further intervals show whether the retry timer has
  // really stopped.
  secrets.calls.clear();
  clock->advance(HostController::keyringRetryInterval * 3);
  EXPECT_TRUE(secrets.callsOf("settle").empty()) << "no more asking once it moved";
  EXPECT_EQ(logged("Zyno: the keyring is locked"), 1);
}

// The keyring holds the key but is locked (a later start under automatic
// login): the key the devices were paired with is waited for, never replaced.
TEST_F(HostControllerTest, ASavedKeyTheKeyringCannotGiveYetIsWaitedForNotReplaced) {
  // Saved in lower case with spaces, so the key published later also shows that a key read late is
  // brought into its display form.
  secrets.items["pairingKey"] = bytesOf("abcd efgh jkmn pqrs");
  secrets.failing.insert("pairingKey");
  startHost();
  auto locked = [&] { return onMain([&] { return controller->pairingKeyLocked(); }); };
  EXPECT_TRUE(locked());
  // An empty key means there is none to use yet. The host must not listen in this state, since the
  // listener's security parameters are made from the key.
  EXPECT_EQ(pairingKey(), "");
  EXPECT_EQ(status(), Status::starting());
  EXPECT_TRUE(listeners.listeners().empty());
  EXPECT_EQ(logged("Zyno: the keyring is locked, so the saved pairing key is used once"), 1);

  std::vector<Property> seen;
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });
  secrets.calls.clear();
  clock->advance(HostController::keyringRetryInterval * 2);
  EXPECT_EQ(secrets.callsOf("read").size(), 2u);
  EXPECT_TRUE(locked());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKey), 0);

  // The person unlocks the keyring.
  secrets.failing.clear();
  clock->advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(locked());
  EXPECT_EQ(pairingKey(), "ABCD-EFGH-JKMN-PQRS");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::pairingKey), 1);
  // A key that cannot be read is not a missing key. Writing a new one here would lock out every
  // device paired with the old one.
  EXPECT_EQ(keyWrites(), 0u);
  EXPECT_EQ(status(), Status::ready());
  ASSERT_EQ(listeners.listeners().size(), 1u);
  EXPECT_EQ(listeners.last()->parameters(), ZynoSecurity::parameters("ABCD-EFGH-JKMN-PQRS"));
  auto phone = connectAndGreet("Phone");
  EXPECT_EQ(status(), Status::connected("Phone"));
  secrets.calls.clear();
  clock->advance(HostController::keyringRetryInterval * 3);
  EXPECT_TRUE(secrets.callsOf("read").empty()) << "no more asking once it gave the key";
}

// The next start finds the key kept aside, while the keyring is still locked.
TEST_F(HostControllerTest, AKeyKeptAsideIsTheKeyAfterARestart) {
  secrets.closed = true;
  startHost();
  const std::string key = pairingKey();
  stopHost();
  secrets.calls.clear();

  startHost();
  EXPECT_EQ(pairingKey(), key);
  // Finding the key aside counts as having one, so the second start neither makes a new key nor
  // saves this one again.
  EXPECT_EQ(keyWrites(), 0u);
  EXPECT_TRUE(onMain([&] { return controller->pairingKeyAside(); }));
  secrets.closed = false;
  clock->advance(HostController::keyringRetryInterval);
  EXPECT_FALSE(onMain([&] { return controller->pairingKeyAside(); }));
  EXPECT_EQ(pairingKey(), key);
}

TEST_F(HostControllerTest, ASavedNewKeyIsTheKeyAfterARestart) {
  startHost();
  const std::string old = pairingKey();
  regenerate();
  const std::string key = pairingKey();
  // Stops the test if the key did not change, because the check after the restart would then pass
  // without showing anything.
  ASSERT_NE(key, old);
  stopHost();
  startHost();
  EXPECT_EQ(pairingKey(), key);
}

// The keyring is asked off the main queue, which serves everything else
// meanwhile; the key comes when the keyring answers, however late, and the
// listener only after it.
struct SlowKeyringTest : HostControllerTest {
  // Holds the keyring's work until a test calls finishNext, which stands for a keyring that takes
  // its time. Between those calls the virtual clock can run freely.
  std::shared_ptr<HeldTaskPool> keyring = std::make_shared<HeldTaskPool>();
  // The keyring's part of the start, in order: "key" (with the listeners
  // there were then: the link shown with the key names the listener's port),
  // "locked", "ready".
  std::vector<std::string> events;
  // Declared after events, so it is destroyed first: the observer is gone before the list it
  // writes to.
  HostController::ObserverToken token;

  void startWithSlowKeyring() {
    secrets.items["pairingKey"] = bytesOf("ABCD-EFGH-JKMN-PQRS");
    // Checks the queue on every call to the store, during the start and in later retries alike, so
    // a single blocking call from the main queue fails the test.
    secrets.onCall = [this](const FakeSecretStore::Call& call) {
      EXPECT_FALSE(mainQueue->isCurrent()) << call.op << " called on the main queue";
    };
    createHost(keyring);
    token = onMain([&] {
      return controller->observe([this](Property p) {
        if (p == Property::pairingKey) {
          // The number of listeners is taken at the moment of the notice. "listeners 1" therefore
          // shows that the listener was there before the key was published, so a link built in
          // response already has its port.
          events.push_back("key, listeners " + std::to_string(listeners.listeners().size()));
        } else if (p == Property::pairingKeyLocked && controller->pairingKeyLocked()) {
          events.push_back("locked");
        } else if (p == Property::status && controller->status() == Status::ready()) {
          events.push_back("ready");
        }
      });
    });
  }
  bool pending() {
    return onMain([&] { return controller->pairingKeyPending(); });
  }
  bool locked() {
    return onMain([&] { return controller->pairingKeyLocked(); });
  }
};

TEST_F(SlowKeyringTest, TheHostStartsWithoutWaitingAndListensOnceTheKeyringGivesTheKey) {
  startWithSlowKeyring();
  EXPECT_TRUE(secrets.calls.empty());
  // One question is waiting in the pool and none has reached the store, yet the start has returned
  // and the system assertion is held.
  EXPECT_EQ(keyring->heldCount(), 1u);
  EXPECT_TRUE(pending());
  EXPECT_EQ(pairingKey(), "");
  EXPECT_EQ(status(), Status::starting());
  EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 1);

  // The main queue keeps its timers while the keyring takes its time.
  int polls = 0;
  // Adds 1 for a statistics notice and 0 for any other. The poll assigns the statistics each time,
  // so the sum is the number of polls.
  auto pollToken = onMain(
      [&] { return controller->observe([&](Property p) { polls += p == Property::liveStats; }); });
  clock->advance(HostController::keyringAnswerDeadline - seconds(1));
  // The deadline is 30 seconds and the clock stops one second before it: 30 - 1 = 29 polls, none
  // lost to the waiting keyring.
  EXPECT_EQ(polls, 29);
  EXPECT_TRUE(pending());
  EXPECT_TRUE(listeners.listeners().empty());
  EXPECT_TRUE(events.empty());

  keyring->finishNext();
  clock->runUntilIdle();
  EXPECT_FALSE(pending());
  EXPECT_FALSE(locked());
  EXPECT_EQ(pairingKey(), "ABCD-EFGH-JKMN-PQRS");
  EXPECT_EQ(events, (std::vector<std::string>{"key, listeners 1", "ready"}));
  ASSERT_EQ(listeners.listeners().size(), 1u);
  EXPECT_EQ(listeners.last()->parameters(), ZynoSecurity::parameters("ABCD-EFGH-JKMN-PQRS"));
  EXPECT_EQ(keyWrites(), 0u);
}

TEST_F(SlowKeyringTest, AKeyringThatDoesNotAnswerCountsAsLockedAndIsNeverAskedTwiceAtOnce) {
  startWithSlowKeyring();
  // One millisecond before the deadline the answer is still awaited; the next one makes the host
  // treat the keyring as locked.
  clock->advance(HostController::keyringAnswerDeadline - std::chrono::milliseconds(1));
  EXPECT_TRUE(pending());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(pending());
  EXPECT_TRUE(locked());
  EXPECT_EQ(pairingKey(), "");
  EXPECT_EQ(logged("Zyno: the keyring is locked, so the saved pairing key is used once"), 1);

  // Asked again while the first call is still stuck: the question waits.
  clock->advance(HostController::keyringRetryInterval);
  // The retry has come due, but the pool still holds just the first call. A second one beside it
  // would occupy another thread for as long as the keyring is stuck.
  EXPECT_EQ(keyring->heldCount(), 1u);
  // The stuck call comes back: its answer is too late to count, and the
  // question that waited goes to the keyring.
  keyring->finishNext();
  clock->runUntilIdle();
  EXPECT_TRUE(locked());
  EXPECT_TRUE(listeners.listeners().empty());
  // This is the question that waited, sent once the stuck call had returned. Its answer is the one
  // that counts.
  ASSERT_EQ(keyring->heldCount(), 1u);
  keyring->finishNext();
  clock->runUntilIdle();
  EXPECT_FALSE(locked());
  EXPECT_EQ(pairingKey(), "ABCD-EFGH-JKMN-PQRS");
  // The late first answer leaves no trace: there is one "locked" and one "key", and the host
  // becomes ready after the key.
  EXPECT_EQ(events, (std::vector<std::string>{"locked", "key, listeners 1", "ready"}));
  EXPECT_EQ(keyWrites(), 0u) << "a key that was not read is never replaced";
  EXPECT_EQ(logged("Zyno: the keyring is locked"), 1);
}

TEST_F(HostControllerTest, TooManyHandshakesAtOnceEvictTheOldest) {
  startHost();
  int made = 0;
  // The flag says whether the client finishes its handshake. Those that do not are the ones the
  // limit counts.
  auto accept = [&](bool ready) {
    auto client = std::make_unique<Client>(*clock);
    // Each from an address of its own, so that only the overall bound applies.
    ++made;
    client->conn->setRemoteEndpoint("10.0." + std::to_string(made / 256) + "." +
                                    std::to_string(made % 256) + ":5000");
    listeners.last()->accept(client->conn);
    clock->runUntilIdle();
    if (ready) {
      client->conn->becomeReady();
      clock->runUntilIdle();
    }
    return client;
  };
  std::vector<std::unique_ptr<Client>> stalled;
  // The first stalled client comes before the paired one, so it is the oldest of all. The paired
  // one is then older than the rest, and evicting by age alone would hit it second.
  stalled.push_back(accept(false));
  // A secured connection is no handshake, whatever it has said.
  auto paired = accept(true);
  while (stalled.size() < HostController::maxHandshakes) stalled.push_back(accept(false));
  for (auto& client : stalled) EXPECT_FALSE(client->cancelled());

  // The stalled clients now fill the limit exactly, so this is the first connection above it.
  auto newcomer = accept(false);
  EXPECT_TRUE(stalled[0]->cancelled());
  for (size_t i = 1; i < stalled.size(); ++i) EXPECT_FALSE(stalled[i]->cancelled()) << i;
  EXPECT_FALSE(paired->cancelled());
  EXPECT_FALSE(newcomer->cancelled());
  // The next newcomer evicts the next oldest.
  auto another = accept(false);
  EXPECT_TRUE(stalled[1]->cancelled());
  EXPECT_FALSE(stalled[2]->cancelled());

  // The paired client is still served.
  paired->hello("Phone");
  EXPECT_EQ(status(), Status::connected("Phone"));
  // The stalled clients plus two newcomers minus two evicted leave exactly the limit. The paired
  // client is active by now and no longer pending.
  EXPECT_EQ(onMain([&] { return controller->pendingCount(); }), HostController::maxHandshakes);
}

TEST_F(HostControllerTest, OneAddressHoldsOnlyItsShareOfTheHandshakes) {
  startHost();
  auto accept = [&](const std::string& endpoint) {
    auto client = std::make_unique<Client>(*clock);
    client->conn->setRemoteEndpoint(endpoint);
    listeners.last()->accept(client->conn);
    clock->runUntilIdle();
    return client;
  };
  const size_t share = HostController::maxHandshakesPerAddress;
  // The test makes two shares of connections from one network. Keeping that below the overall
  // limit ensures that the evictions come from the share of the address and not from the total.
  static_assert(HostController::maxHandshakesPerAddress * 2 < HostController::maxHandshakes);
  // One device's /64, any address in it, any port.
  std::vector<std::unique_ptr<Client>> flood;
  // The addresses differ only in their last part and in the port, so they all lie in
  // 2001:db8:1:2::/64 and have to be counted as one.
  for (size_t i = 0; i < share; ++i) {
    flood.push_back(
        accept("[2001:db8:1:2::" + std::to_string(i + 1) + "]:" + std::to_string(40000 + i)));
  }
  // The fourth group is 3 instead of 2, which makes it another /64 with a share of its own,
  // although the first three groups are the same.
  auto neighbour = accept("[2001:db8:1:3::1]:5000");
  auto v4 = accept("192.0.2.7:5000");
  for (auto& client : flood) EXPECT_FALSE(client->cancelled());

  // Past its share, the flood evicts its own oldest, and only that.
  for (size_t i = 0; i < share; ++i) {
    // The fifth group already belongs to the part a device chooses freely, so ffff there does not
    // lead out of the /64.
    flood.push_back(accept("[2001:db8:1:2:ffff::" + std::to_string(i + 1) + "]:5000"));
    // Each new connection pushes out exactly one: the first evicts flood[0] and leaves flood[1],
    // the next evicts flood[1], and so on in order of arrival.
    EXPECT_TRUE(flood[i]->cancelled()) << i;
    EXPECT_FALSE(flood[i + 1]->cancelled()) << i;
  }
  EXPECT_FALSE(neighbour->cancelled());
  EXPECT_FALSE(v4->cancelled());

  // The other addresses' devices still finish and get in.
  neighbour->conn->becomeReady();
  clock->runUntilIdle();
  neighbour->hello("Phone");
  EXPECT_EQ(status(), Status::connected("Phone"));
}

TEST_F(HostControllerTest, ScreenLockChangesReachOnlyTheActiveClient) {
  startHost();
  auto phone = connectAndGreet("Phone");
  auto stranger = connect();
  sessionLock.locked = true;
  // The session lock reports changes on the main queue.
  onMain([&] { sessionLock.emit(true); });
  clock->runUntilIdle();
  EXPECT_TRUE(onMain([&] { return controller->screenLocked(); }));
  EXPECT_EQ(phone->messagesOf<msg::ScreenLocked>(),
            std::vector<msg::ScreenLocked>{msg::ScreenLocked{true}});
  // The stranger is connected but has not said hello, so it must not learn the state of the
  // screen.
  EXPECT_TRUE(stranger->messages().empty());
}

// The virtual display's lid switch, as the system's inhibitor list would show it.
struct LidTest : HostControllerTest {
  using Lid = HostController::Lid;
  Lid lid() {
    return onMain([&] { return controller->lid(); });
  }
  void setVirtualDisplay(bool on) {
    onMain([&] { controller->setVirtualDisplay(on); });
    clock->runUntilIdle();
  }
  // Counts what is held at this moment, whereas lidAsked counts the requests made since the test
  // began, refused and released ones included. A repeated request is visible only in the second
  // number.
  int lidHeld() const { return power.heldCount(Kind::preventLidSleep); }
  long lidAsked() const {
    return std::count_if(power.created.begin(), power.created.end(),
                         [](const auto& c) { return c.kind == Kind::preventLidSleep; });
  }
};

TEST_F(LidTest, HeldWhileTheVirtualDisplayIsOnAndReleasedWhenItGoes) {
  startHost();
  std::vector<Property> seen;
  auto token = onMain([&] { return controller->observe([&](Property p) { seen.push_back(p); }); });
  EXPECT_EQ(lid(), Lid::off);
  EXPECT_EQ(lidHeld(), 0);

  setVirtualDisplay(true);
  EXPECT_EQ(lidHeld(), 1);
  EXPECT_EQ(power.created.back(),
            (FakePowerManager::Held{Kind::preventLidSleep, HostController::lidReason}));
  EXPECT_EQ(lid(), Lid::keptAwake);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::lid), 1);
  // The poll finds nothing new: no second inhibitor, no second notice.
  clock->advance(HostController::pollInterval * 3);
  EXPECT_EQ(lidAsked(), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::lid), 1);

  setVirtualDisplay(false);
  EXPECT_EQ(lidHeld(), 0);
  EXPECT_EQ(lid(), Lid::off);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Property::lid), 2);
  // The idle assertions were never touched.
  EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 1);
}

// The saved setting alone brings the inhibitor, without a call to setVirtualDisplay, and stopping
// the host has to release it.
TEST_F(LidTest, AVirtualDisplayRestoredAtStartHoldsItUntilTheHostStops) {
  defaults.setBoolean("virtualDisplay", true);
  startHost();
  EXPECT_EQ(lidHeld(), 1);
  EXPECT_EQ(lid(), Lid::keptAwake);
  stopHost();
  EXPECT_EQ(lidHeld(), 0);
}

// The inhibitor follows the display that exists and not the wish for one: when creating it fails,
// nothing is requested.
TEST_F(LidTest, AVirtualDisplayThatCannotBeMadeAsksForNothing) {
  virtualDisplays.failCreates = true;
  startHost();
  setVirtualDisplay(true);
  EXPECT_EQ(lidAsked(), 0);
  EXPECT_EQ(lid(), Lid::off);
}

TEST_F(LidTest, OnBatteryItIsLetGoAndOnMainsTakenAgainWithinAPoll) {
  startHost();
  setVirtualDisplay(true);
  ASSERT_EQ(lidHeld(), 1);

  power.battery = true;
  // The power source is looked at by the poll, so one interval passes before the inhibitor is
  // released. The state then reads onBattery and not off, because the display is still there.
  clock->advance(HostController::pollInterval);
  EXPECT_EQ(lidHeld(), 0);
  EXPECT_EQ(lid(), Lid::onBattery);

  power.battery = false;
  clock->advance(HostController::pollInterval);
  EXPECT_EQ(lidHeld(), 1);
  EXPECT_EQ(lid(), Lid::keptAwake);

  // Switched on while on battery, it takes nothing until the cord is back.
  setVirtualDisplay(false);
  power.battery = true;
  // No poll runs between this call and the checks, so the power source must be looked at when the
  // display is switched on, not just in the poll.
  setVirtualDisplay(true);
  EXPECT_EQ(lidHeld(), 0);
  EXPECT_EQ(lid(), Lid::onBattery);
}

// A refusal is remembered, so the poll does not ask the system again each second. The memory ends
// when the reason for holding ends, that is on battery or with the display off.
TEST_F(LidTest, ARefusalKeepsTheDisplayIsToldAndIsAskedAgainOnlyWhenTheLidMattersAnew) {
  power.lidRefused = true;
  startHost();
  setVirtualDisplay(true);
  EXPECT_TRUE(onMain([&] { return controller->virtualDisplayOn(); }));
  EXPECT_EQ(lid(), Lid::refused);
  clock->advance(HostController::pollInterval * 3);
  EXPECT_EQ(lidAsked(), 1);

  // Back from battery, or switched on again, it asks once more.
  power.battery = true;
  clock->advance(HostController::pollInterval);
  power.battery = false;
  clock->advance(HostController::pollInterval);
  EXPECT_EQ(lidAsked(), 2);
  power.lidRefused = false;
  setVirtualDisplay(false);
  setVirtualDisplay(true);
  // The three requests are the first one, the one after the return to mains, and this one after
  // switching off and on. The last is granted, which replaces the refused state.
  EXPECT_EQ(lidAsked(), 3);
  EXPECT_EQ(lid(), Lid::keptAwake);
}

// The state shown under Plasma outranks all others: it is the same with the display off, on
// battery and on mains. The inhibitor still follows the display and the power source underneath.
TEST_F(LidTest, UnderPlasmaItsOwnRuleStandsWithTheDisplayOnOrOff) {
  power.handler = PowerManager::LidHandler::plasma;
  power.battery = true;
  startHost();
  EXPECT_EQ(lid(), Lid::plasma);
  setVirtualDisplay(true);
  EXPECT_EQ(lid(), Lid::plasma);
  power.battery = false;
  clock->advance(HostController::pollInterval);
  EXPECT_EQ(lid(), Lid::plasma);
  // Held all the same: without Plasma's own power daemon, logind decides.
  EXPECT_EQ(lidHeld(), 1);
}

#ifndef NDEBUG
// Debug builds stop a caller that is not on the main queue.
using HostControllerDeathTest = HostControllerTest;

TEST_F(HostControllerDeathTest, CallsOffTheMainQueueAbort) {
  // In this style the death test runs the test binary anew for its child process instead of just
  // forking, which avoids trouble with threads that already exist at the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(HostController::create(platform()), "called off its queue \"main\"");
  startHost();
  // EXPECT_DEATH runs its statement in a child process, so the controller here survives and can
  // serve the next check.
  EXPECT_DEATH(controller->status(), "called off its queue \"main\"");
  EXPECT_DEATH(controller->regeneratePairingKey(), "called off its queue \"main\"");
  // Being on some queue is not enough: the network queue is refused as well, because the check
  // asks for the main queue in particular.
  EXPECT_DEATH(netQueue->runAsTask([&] { controller->disconnect(); }),
               "called off its queue \"main\"");
}
#endif

}  // namespace
}  // namespace zyno::test
