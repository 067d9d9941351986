// SPDX-License-Identifier: GPL-3.0-or-later
// Display changes, wake-ups and the virtual-display switch, through the
// controller and the session on virtual time.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "tests/host/HostFixture.h"

namespace zyno::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr DisplayID virtualID = 100;  // the first id FakeVirtualDisplays hands out
// This name and the 1440x900 size are spelled out again in the expected call strings below, so a
// change here must be made there too.
constexpr const char* kName = "Zyno Vivador Display";

// The tests share one pattern: change the fake displays, the wake signals or the switch, then let
// startsWithin move the virtual clock and report when the stream was restarted and on which
// display. Time moves only when a test advances it, so whatever is checked straight after a call
// happened without any delay.
struct HostDisplaysTest : HostFixture {
  // Advances in 10 ms steps for `limit` seconds; when (from now, rounded to
  // 10 ms) each stream start happened, and on which display.
  struct Start {
    double at;
    DisplayID display;
    // ElementsAre compares the times exactly, with no tolerance, so a start even one 10 ms step
    // early or late fails the test.
    bool operator==(const Start&) const = default;
  };
  // Some tests call this only to let time pass and ignore the result. With a limit of 3.0 it takes
  // 300 steps, and it returns starts only from after the call.
  std::vector<Start> startsWithin(double limit) {
    std::vector<Start> starts;
    // Starts already recorded are skipped, so the stream that began when the client connected is
    // not reported.
    size_t seen = capture.configs().size();
    for (int step = 1; step <= std::lround(limit * 100); ++step) {
      clock->advance(10ms);
      auto configs = capture.configs();
      for (; seen < configs.size(); ++seen) {
        // Dividing the step count gives the same double as the literal in an expectation: step 110
        // gives exactly 1.1. Adding up 0.01 per step could drift and break the exact comparison.
        starts.push_back({step / 100.0, configs[seen].displayID});
      }
    }
    return starts;
  }
  std::vector<double> timesOf(const std::vector<Start>& starts) {
    std::vector<double> out;
    for (auto& s : starts) out.push_back(s.at);
    return out;
  }

  void setVirtualDisplay(bool on) {
    onMain([&] { controller->setVirtualDisplay(on); });
  }
  bool virtualDisplayOn() {
    return onMain([&] { return controller->virtualDisplayOn(); });
  }
  HostFlags flags() {
    return onMain([&] { return controller->flags(); });
  }
  // Read from the store and not from the controller, so a test can tell what the next run would
  // find from what is on now.
  std::optional<bool> saved() { return defaults.boolean("virtualDisplay"); }
  // Looks in the list a client was sent, so it shows what the client knows and not what the fake
  // displays hold.
  static std::optional<DisplayInfo> listed(const Welcome& w, DisplayID id) {
    for (auto& d : w.displays) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }
  // The fixture's two displays with the side one `width` wide, as another
  // monitor plugged in there would make it.
  void resizeSide(double width, DisplayID main = mainID) {
    displays.set({{mainID, Rect{{0, 0}, {1920, 1080}}, Size{1920, 1080}, "Built-in"},
                  {sideID, Rect{{1920, 0}, {width, 720}}, Size{width, 720}, "Side"}},
                 main);
    // The capture fake keeps its own list, which has to match the sizes given to the displays
    // above.
    capture.setDisplays({{mainID, 1920, 1080}, {sideID, int(width), 720}});
  }
};

TEST_F(HostDisplaysTest, NotificationsCountOnlyWhenTheDisplaysChanged) {
  struct Case {
    const char* name;
    std::function<void()> change;
    // An empty list means that the notification must not restart the stream at all.
    std::vector<double> restarts;
  };
  const Case cases[] = {
      {"a display resized", [&] { resizeSide(1600); }, {1.1}},
      {"the main display moved to another", [&] { resizeSide(1280, sideID); }, {1.1}},
      {"a display added",
       [&] {
         displays.add({7, Rect{{0, 1080}, {800, 600}}, Size{800, 600}, "Extra"});
       },
       {1.1}},
      {"nothing changed", [] {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case did to the displays, before the host starts, so that each case
    // is compared with the same beginning.
    resizeSide(1280);
    startHost();
    auto phone = connectAndGreet();
    c.change();
    displays.notifyChanged();
    EXPECT_EQ(timesOf(startsWithin(3.0)), c.restarts);
    phone->leave();
    stopHost();
  }
}

TEST_F(HostDisplaysTest, ABurstOfChangesRestartsTheStreamOnceAboutOnePointOneSecondsAfterTheLast) {
  startHost();
  auto phone = connectAndGreet();
  // Notifications come at 0, 0.2 and 0.4 s and the last one at 0.6 s. If each kept its own timer,
  // the first three would show up as starts at 0.5, 0.7 and 0.9 s after the last; a single 1.1
  // shows that each new one begins the wait again.
  for (double width : {1300.0, 1400.0, 1500.0}) {
    resizeSide(width);
    displays.notifyChanged();
    displays.notifyChanged();
    clock->advance(200ms);
  }
  resizeSide(1600);
  displays.notifyChanged();
  EXPECT_EQ(timesOf(startsWithin(3.0)), std::vector<double>{1.1});
  // The client must also have been told the final width, not one of those passed through during
  // the burst.
  auto side = listed(phone->messagesOf<msg::Welcome>().back().value, sideID);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->width, 1600);
}

TEST_F(HostDisplaysTest, AWakeRestartsTheStreamOnceEvenWithoutAChange) {
  startHost();
  auto phone = connectAndGreet();
  onMain([&] { wakeSignals.wake(); });
  clock->advance(300ms);
  onMain([&] { wakeSignals.wake(); });
  // Counted from the second wake. Had the first wake's wait run on, its start would appear at 0.8
  // s.
  EXPECT_EQ(timesOf(startsWithin(3.0)), std::vector<double>{1.1});
}

TEST_F(HostDisplaysTest, OnWithAClientConnectedSavesPublishesAndShowsItAfterTheSettleDelay) {
  startHost();
  auto phone = connectAndGreet();
  // The fallback of true makes a Welcome without the field fail: the host has to say explicitly
  // that the switch is off.
  EXPECT_FALSE(phone->messagesOf<msg::Welcome>().back().value.virtualDisplay.value_or(true));

  setVirtualDisplay(true);
  EXPECT_TRUE(virtualDisplayOn());
  EXPECT_EQ(saved(), true);
  EXPECT_EQ(flags(), (HostFlags{true, virtualID, true}));
  // The leftovers call was made when the host started, and the create call by the switch. The
  // order matters because both use the same name.
  EXPECT_EQ(virtualDisplays.calls,
            (std::vector<std::string>{"removeLeftovers Zyno Vivador Display",
                                      "create Zyno Vivador Display 1440x900"}));

  // The display's own change notification restarts on the automatic choice
  // first; 1.2 s + the session's 0.3 s later the stream is on the new display.
  EXPECT_THAT(startsWithin(3.0), ElementsAre(Start{1.1, mainID}, Start{1.5, virtualID}));
  const Welcome last = phone->messagesOf<msg::Welcome>().back().value;
  EXPECT_EQ(last.activeDisplay, virtualID);
  EXPECT_EQ(last.virtualDisplay, true);
  auto entry = listed(last, virtualID);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, kName);
  EXPECT_EQ(entry->width, 1440);
  EXPECT_EQ(entry->height, 900);
  EXPECT_FALSE(entry->isMain);
}

TEST_F(HostDisplaysTest, OffReturnsToTheAutomaticChoiceAndDropsTheDisplay) {
  startHost();
  auto phone = connectAndGreet();
  setVirtualDisplay(true);
  // Two seconds cover the 1.5 s until the stream is on the virtual display, which the next line
  // confirms before the switch goes off.
  startsWithin(2.0);
  ASSERT_EQ(capture.configs().back().displayID, virtualID);

  setVirtualDisplay(false);
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(saved(), false);
  EXPECT_EQ(flags(), (HostFlags{false, std::nullopt, true}));
  EXPECT_EQ(virtualDisplays.liveCount(), 0);
  // The switch itself at once (0.3 s), then the display change it caused.
  EXPECT_THAT(startsWithin(3.0), ElementsAre(Start{0.3, mainID}, Start{1.1, mainID}));
  const Welcome last = phone->messagesOf<msg::Welcome>().back().value;
  EXPECT_EQ(last.virtualDisplay, false);
  EXPECT_FALSE(listed(last, virtualID));
}

TEST_F(HostDisplaysTest, OnTwiceKeepsOneDisplayAndShowsItAgain) {
  startHost();
  auto phone = connectAndGreet();
  setVirtualDisplay(true);
  startsWithin(2.0);
  // The client looks at another display meanwhile.
  phone->send(msg::SelectDisplay{sideID});
  // No time has passed since the message, so a display picked by the client is shown without the
  // settle delay.
  ASSERT_EQ(capture.configs().back().displayID, sideID);

  setVirtualDisplay(true);
  EXPECT_EQ(virtualDisplays.liveCount(), 1);
  EXPECT_EQ(virtualDisplays.calls.size(), 2u);  // the leftovers check and one create
  // No start at 1.1 s this time: no display was created, so there is no change to react to. Only
  // the settle delay of 1.2 s and the session's 0.3 s remain.
  EXPECT_THAT(startsWithin(3.0), ElementsAre(Start{1.5, virtualID}));
}

TEST_F(HostDisplaysTest, AFailedStartLeavesTheSwitchAndTheSavedValueOffAndTheAutomaticChoice) {
  defaults.setBoolean("virtualDisplay", true);
  virtualDisplays.failCreates = true;
  startHost();
  // The saved value asked for the display at start-up, the creation failed, and the saved value
  // was turned off with the switch.
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(saved(), false);

  auto phone = connectAndGreet();
  // Moves the stream off the main display, so that the return to the automatic choice below can be
  // seen.
  phone->send(msg::SelectDisplay{sideID});
  std::vector<HostController::Property> published;
  auto token = onMain([&] {
    return controller->observe([&](HostController::Property p) { published.push_back(p); });
  });
  setVirtualDisplay(true);
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(saved(), false);
  EXPECT_EQ(flags(), (HostFlags{false, std::nullopt, true}));
  // The property is published although it was off before and is off after, so an observer that
  // already shows the switch as on gets to correct it.
  EXPECT_THAT(published, ElementsAre(HostController::Property::virtualDisplayOn));
  EXPECT_THAT(startsWithin(3.0), ElementsAre(Start{0.3, mainID}));
  EXPECT_EQ(phone->messagesOf<msg::Welcome>().back().value.virtualDisplay, false);
}

TEST_F(HostDisplaysTest, ASessionThatTakesOverDuringTheSettleDelayIsShownTheDisplay) {
  startHost();
  auto first = connectAndGreet("First");
  setVirtualDisplay(true);
  // Halfway through the 1.2 s settle delay. The second client connects with 0.6 s still to go, so
  // the display must be shown to whichever session is active when the delay ends, not to the one
  // that was active when the switch moved.
  clock->advance(600ms);
  auto second = connectAndGreet("Second");
  startsWithin(3.0);
  EXPECT_EQ(second->messagesOf<msg::Welcome>().back().value.activeDisplay, virtualID);
  EXPECT_EQ(capture.configs().back().displayID, virtualID);
}

TEST_F(HostDisplaysTest, StartUpRemovesLeftoversFirstAndRecreatesASavedDisplay) {
  defaults.setBoolean("virtualDisplay", true);
  virtualDisplays.leftovers = {kName};
  startHost();
  EXPECT_TRUE(virtualDisplays.leftovers.empty());
  EXPECT_EQ(virtualDisplays.calls,
            (std::vector<std::string>{"removeLeftovers Zyno Vivador Display",
                                      "create Zyno Vivador Display 1440x900"}));
  EXPECT_TRUE(virtualDisplayOn());
  EXPECT_EQ(flags(), (HostFlags{true, virtualID, true}));
  clock->advance(3s);  // the settle delay passes with no session to show

  auto phone = connectAndGreet();
  const Welcome hello = phone->messagesOf<msg::Welcome>().back().value;
  EXPECT_EQ(hello.virtualDisplay, true);
  EXPECT_TRUE(listed(hello, virtualID));
  // The main display first; the virtual display is there to be chosen.
  EXPECT_EQ(hello.activeDisplay, mainID);

  // A host that stops removes it.
  phone->leave();
  stopHost();
  EXPECT_EQ(virtualDisplays.liveCount(), 0);
}

TEST_F(HostDisplaysTest, ASavedDisplayIsRestoredOnlyOnceThePlatformCanTellAndSavedOffIfItCannot) {
  struct Case {
    const char* what;
    bool canMake;
    bool on;
    std::optional<DisplayID> display;
  };
  const Case cases[] = {
      {"can make one", true, true, virtualID},
      {"cannot make one", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case, because a case that cannot make the display saves it off, and the
    // calls recorded by the fake would otherwise add up.
    defaults.setBoolean("virtualDisplay", true);
    virtualDisplays.known = false;
    virtualDisplays.calls.clear();
    startHost();
    std::vector<HostController::Property> published;
    auto token = onMain([&] {
      return controller->observe([&](HostController::Property p) { published.push_back(p); });
    });
    // Still learning: nothing asked, nothing saved off, however long it takes.
    clock->advance(10s);
    EXPECT_FALSE(virtualDisplayOn());
    EXPECT_EQ(saved(), true);
    EXPECT_THAT(virtualDisplays.calls, ElementsAre("removeLeftovers Zyno Vivador Display"));

    virtualDisplays.learn(c.canMake);
    clock->runUntilIdle();
    EXPECT_EQ(virtualDisplayOn(), c.on);
    EXPECT_EQ(saved(), c.on);
    EXPECT_EQ(flags(), (HostFlags{c.on, c.display, true}));
    // Only this property is counted, so others may be published alongside it without failing the
    // test.
    EXPECT_EQ(
        std::count(published.begin(), published.end(), HostController::Property::virtualDisplayOn),
        1);
    // The count is the same in both cases, because a create that fails is recorded too.
    EXPECT_EQ(virtualDisplays.calls.size(), 2u);  // the leftovers check and one create
    EXPECT_EQ(virtualDisplays.liveCount(), c.on ? 1 : 0);
    // Ends the observation while the controller still exists and before the vector it writes to
    // goes out of scope.
    token.reset();
    stopHost();
    virtualDisplays.failCreates = false;
  }
}

TEST_F(HostDisplaysTest, ASwitchMovedWhileThePlatformLearnsWinsOverTheSavedDisplay) {
  defaults.setBoolean("virtualDisplay", true);
  virtualDisplays.known = false;
  startHost();
  // The choice is saved off at once, without waiting for the platform. The restore that was
  // pending must then not bring the display back when the answer is yes.
  setVirtualDisplay(false);
  EXPECT_EQ(saved(), false);
  virtualDisplays.learn(true);
  clock->runUntilIdle();
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(saved(), false);
  EXPECT_EQ(virtualDisplays.liveCount(), 0);
}

TEST_F(HostDisplaysTest, TheClientsSwitchReachesTheControllerAndARemovedDisplayIsMadeAgain) {
  startHost();
  auto phone = connectAndGreet();
  phone->send(msg::VirtualDisplay{true});
  EXPECT_TRUE(virtualDisplayOn());
  EXPECT_EQ(saved(), true);
  startsWithin(2.0);

  // Someone else removes it: once the change is handled the flags no longer
  // name it, and the next switch makes a new one.
  virtualDisplays.terminateAll();
  // A removal from outside goes through the same wait as any other display change.
  EXPECT_THAT(startsWithin(3.0), ElementsAre(Start{1.1, mainID}));
  EXPECT_EQ(flags().virtualDisplayID, std::nullopt);
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(phone->messagesOf<msg::Welcome>().back().value.virtualDisplay, false);
  phone->send(msg::VirtualDisplay{true});
  EXPECT_EQ(virtualDisplays.liveCount(), 1);
  // The new display gets the next id, 101, so the flags must follow the new display and not
  // remember the old id.
  EXPECT_EQ(flags().virtualDisplayID, virtualID + 1);
  EXPECT_TRUE(virtualDisplayOn());

  phone->send(msg::VirtualDisplay{false});
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(virtualDisplays.liveCount(), 0);
}

TEST_F(HostDisplaysTest, ADisplayRemovedFromOutsideTurnsTheSwitchOffAndSavesItOff) {
  defaults.setBoolean("virtualDisplay", true);
  startHost();
  ASSERT_TRUE(virtualDisplayOn());
  // Confirms that the hold exists while the virtual display is on, even with no client connected;
  // otherwise the zero expected later would prove nothing.
  ASSERT_EQ(power.heldCount(PowerManager::Kind::preventLidSleep), 1);
  // Lets the work that follows the display's creation finish, so that what is observed and logged
  // from here on comes from the removal.
  clock->advance(3s);
  std::vector<HostController::Property> published;
  auto token = onMain([&] {
    return controller->observe([&](HostController::Property p) { published.push_back(p); });
  });
  logLines.clear();

  // At the change itself, not at the restart half a second later.
  virtualDisplays.terminateAll();
  // Runs what is already due without moving the time forward, so a reaction that waited for the
  // delayed restart would not be seen here.
  clock->runUntilIdle();
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_EQ(saved(), false);
  EXPECT_EQ(flags(), (HostFlags{false, std::nullopt, true}));
  EXPECT_THAT(published, ElementsAre(HostController::Property::virtualDisplayOn,
                                     HostController::Property::lid));
  // Nothing is left for the lid to keep awake.
  EXPECT_EQ(power.heldCount(PowerManager::Kind::preventLidSleep), 0);
  EXPECT_EQ(logged("Zyno: the virtual display was removed by something else"), 1);
  // Later changes find it off already.
  clock->advance(3s);
  resizeSide(1600);
  displays.notifyChanged();
  clock->advance(3s);
  // The resize is a real change and is handled in full, yet the switch must not be reported as
  // turned off a second time.
  EXPECT_EQ(
      std::count(published.begin(), published.end(), HostController::Property::virtualDisplayOn),
      1);

  // The next run does not make it again.
  token.reset();
  stopHost();
  virtualDisplays.calls.clear();
  // The fake store outlives the controller, so this second host reads the value that the first one
  // saved.
  startHost();
  EXPECT_FALSE(virtualDisplayOn());
  EXPECT_THAT(virtualDisplays.calls, ElementsAre("removeLeftovers Zyno Vivador Display"));
}

}  // namespace
}  // namespace zyno::test
