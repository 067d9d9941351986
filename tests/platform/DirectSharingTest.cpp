// SPDX-License-Identifier: GPL-3.0-or-later
// The choice between GNOME's direct session and the desktop portal, on two
// sessions of the test's own and the virtual clock's queue: which one is
// used and opened when, what a stop at the computer and a refusal from
// mutter do, the grant count the consumers see, and the permissions and the
// saved switch built on it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/ManualQueue.h"
#include "base/QueuedObserverList.h"
#include "platform/linux/mutter/DirectPrivacyAccess.h"
#include "platform/linux/mutter/DirectSharingSession.h"
#include "platform/linux/portal/PortalDisplays.h"
#include "platform/linux/portal/PortalVirtualDisplays.h"
#include "tests/fakes/FakeDefaultsStore.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

// Records what it is asked; its state moves only when the test says.
class RecordingSession final : public MutterSession {
 public:
  // Plays the part of the desktop: moves to the phase and tells the observers. A grant brings one
  // 1280x720 monitor stream and both input devices, and any other phase takes them away. Tests
  // call run() afterwards so that the queued notifications reach the session under test.
  void set(PortalPhase phase, PortalRefusal refusal = PortalRefusal::none) {
    std::lock_guard lock(mutex_);
    state_.phase = phase;
    state_.refusal = refusal;
    if (phase == PortalPhase::granted) {
      state_.streams = {{7, "", true, 0, 0, 1280, 720, portalMonitorSource}};
      state_.devices = portalKeyboard | portalPointer;
      // Counts up and is not reset when a grant ends, so a second grant on the same fake is 2, not
      // 1 again.
      ++state_.grant;
    } else {
      state_.streams.clear();
      state_.devices = 0;
    }
    observers_.notify(state_);
  }

  // Calls in the order they came. Tests compare the whole list, so an extra recorded call fails
  // them as well as a missing one; the axis and keysym methods leave no entry.
  std::vector<std::string> calls;

  void start() override { calls.push_back("start"); }
  void stop() override { calls.push_back("stop"); }
  void restart(bool wantsVirtual) override {
    calls.push_back(wantsVirtual ? "restart virtual" : "restart");
  }
  void forgetGrant() override { calls.push_back("forget"); }
  PortalState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  uint32_t availableSourceTypes() const override {
    return portalMonitorSource | portalVirtualSource;
  }
  bool sourceTypesKnown() const override { return true; }
  // Stays false even after restart(true), so a true answer from the session under test has to come
  // from its own memory of the request.
  bool wantsVirtual() const override { return false; }
  ObserverToken observe(SerialQueue& queue,
                        std::function<void(const PortalState&)> onChange) override {
    // The same lock as in set, so no change can slip in between an observer's first state and its
    // registration.
    std::lock_guard lock(mutex_);
    return observers_.addAndTell(queue, std::move(onChange), state_);
  }
  int openPipeWireRemote() override { return -1; }
  void notifyPointerMotionAbsolute(uint32_t, double, double) override { calls.push_back("motion"); }
  void notifyPointerButton(int32_t, bool) override { calls.push_back("button"); }
  void notifyPointerAxis(double, double, bool) override {}
  void notifyPointerAxisDiscrete(uint32_t, int32_t) override {}
  void notifyKeyboardKeycode(int32_t, bool) override { calls.push_back("key"); }
  void notifyKeyboardKeysym(int32_t, bool) override {}

 private:
  mutable std::mutex mutex_;
  PortalState state_;
  QueuedObserverList<const PortalState&> observers_;
};

class DirectSharingTest : public ::testing::Test {
 protected:
  DirectSharingTest() {
    // The sink captures this and writes to logLines, so the destructor has to put the previous
    // sink back before the members go.
    previousSink = setLogSink([this](std::string_view line) { logLines.emplace_back(line); });
  }
  ~DirectSharingTest() override { setLogSink(previousSink); }

  // Builds two new fakes and a new session, so a test may call it again and start with empty call
  // lists; only stops carries over. With offered false the session gets no mutter session and an
  // offer that holds the reason, which turns up in the log line.
  void make(bool direct, bool offered = true) {
    logLines.clear();
    portal = std::make_shared<RecordingSession>();
    mutter = std::make_shared<RecordingSession>();
    const MutterOffer offer =
        offered ? MutterSession::judge(1, 4) : MutterOffer{false, 0, 0, "no mutter here"};
    session =
        DirectSharingSession::create(portal, offered ? mutter : nullptr, offer, direct, queue);
    stopWatch = session->observeStops(queue, [this] { ++stops; });
    run();
  }
  void run() { clock->runUntilIdle(); }

  // Declared before queue, which is built from it. stopWatch comes after session and queue, so it
  // is destroyed before both.
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "main"};
  std::shared_ptr<RecordingSession> portal;
  std::shared_ptr<RecordingSession> mutter;
  std::shared_ptr<DirectSharingSession> session;
  ObserverToken stopWatch;
  int stops = 0;
  std::vector<std::string> logLines;
  LogSink previousSink;
};

using Calls = std::vector<std::string>;

// Each case goes through the same start, viewer arriving and viewer leaving. The portal is started
// once and ignores viewers, while mutter sees one start and one stop for the visit.
TEST_F(DirectSharingTest, TheSwitchAndTheOfferPickTheSessionAndWhenItOpens) {
  struct Case {
    const char* name;
    bool direct, offered;
    Calls portalCalls, mutterCalls;
    bool usingDirect;
    const char* logged;  // the one line that says which, and why
  };
  const Case cases[] = {
      {"off: the portal, asked at start",
       false,
       true,
       {"start"},
       {},
       false,
       "Zyno: screen sharing asks through the desktop portal (sharing without asking is off)"},
      {"on: mutter, for each viewer",
       true,
       true,
       {},
       {"start", "stop"},
       true,
       "Zyno: screen sharing opens GNOME's direct session while a device is connected, without "
       "asking"},
      {"on without mutter: the portal",
       true,
       false,
       {"start"},
       {},
       false,
       "Zyno: screen sharing asks through the desktop portal (no mutter here)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.direct, c.offered);
    EXPECT_EQ(session->offersDirect(), c.offered);
    session->start();
    session->setViewing(true);
    session->setViewing(false);
    // No run() since the calls above: they have to reach the chosen session directly, without
    // waiting for a turn of the queue.
    EXPECT_EQ(portal->calls, c.portalCalls);
    EXPECT_EQ(mutter->calls, c.mutterCalls);
    EXPECT_EQ(session->usingDirect(), c.usingDirect);
    EXPECT_EQ(logLines, std::vector<std::string>{c.logged});
  }
}

TEST_F(DirectSharingTest, TheStateIsTheOneInUseWithAGrantCountThatMovesWithEitherSource) {
  make(true);
  session->setViewing(true);
  mutter->set(PortalPhase::asking);
  mutter->set(PortalPhase::granted);
  run();
  const PortalState direct = session->state();
  EXPECT_TRUE(direct.grantedScreen());
  // The portal's own grant is not what is shown while mutter is in use.
  portal->set(PortalPhase::granted);
  run();
  // Equal in full, the grant count included, so consumers see no change when the source not in use
  // is granted.
  EXPECT_EQ(session->state(), direct);
  session->notifyKeyboardKeycode(30, true);
  EXPECT_EQ(mutter->calls.back(), "key");

  // Switched off: the portal's grant, under a new count.
  session->setDirect(false);
  run();
  EXPECT_EQ(mutter->calls.back(), "stop");
  EXPECT_EQ(portal->calls.back(), "start");
  EXPECT_TRUE(session->state().grantedScreen());
  // Each fake has been granted once and stands at 1, so handing on the portal's own count would
  // give 1 again and hide the change of source. The session has to keep a count of its own that
  // rises on the switch.
  EXPECT_GT(session->state().grant, direct.grant);
  session->notifyKeyboardKeycode(30, true);
  EXPECT_EQ(portal->calls.back(), "key");

  // And on again while a device views: mutter opens at once.
  mutter->calls.clear();
  session->setDirect(true);
  EXPECT_EQ(mutter->calls, Calls{"start"});
}

TEST_F(DirectSharingTest, AStopAtTheComputerIsARefusalUntilAllowedAgain) {
  make(true);
  session->setViewing(true);
  mutter->set(PortalPhase::asking);
  mutter->set(PortalPhase::granted);
  run();
  // cancelled is what sets a stop at the computer apart from mutter turning the session down,
  // which comes as other and leads to the portal instead.
  mutter->set(PortalPhase::refused, PortalRefusal::cancelled);
  run();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(session->stoppedOnComputer());
  EXPECT_EQ(session->state().phase, PortalPhase::refused);
  EXPECT_FALSE(session->waitForGrant(1min));
  // The device leaves and another comes: nothing opens, nor the portal.
  mutter->calls.clear();
  session->setViewing(false);
  session->setViewing(true);
  session->start();
  // Not even a stop is sent when the device leaves, as the session has already ended.
  EXPECT_EQ(mutter->calls, Calls{});
  EXPECT_EQ(portal->calls, Calls{});
  // "Allow" at the computer.
  session->allowAgain();
  EXPECT_FALSE(session->stoppedOnComputer());
  // The second setViewing(true) still holds, so allowing again opens mutter at once, with no new
  // viewer needed.
  EXPECT_EQ(mutter->calls, Calls{"start"});
  mutter->set(PortalPhase::granted);
  run();
  EXPECT_TRUE(session->waitForGrant(1min));
  EXPECT_EQ(stops, 1);
}

// Unlike a stop by the user, this refusal is not counted in stops and does not block sharing: the
// session moves to the portal and follows its state from then on.
TEST_F(DirectSharingTest, ARefusalFromMutterFallsBackToThePortal) {
  make(true);
  session->setViewing(true);
  mutter->set(PortalPhase::asking);
  mutter->set(PortalPhase::refused, PortalRefusal::other);
  run();
  EXPECT_EQ(logLines.back(),
            "Zyno: GNOME refused the direct session, so screen sharing asks through the desktop "
            "portal");
  EXPECT_FALSE(session->usingDirect());
  EXPECT_FALSE(session->stoppedOnComputer());
  EXPECT_EQ(stops, 0);
  // Nobody called session->start() in this test; the fallback starts the portal itself, and once
  // only.
  EXPECT_EQ(portal->calls, Calls{"start"});
  portal->set(PortalPhase::granted);
  run();
  EXPECT_TRUE(session->state().grantedScreen());
  EXPECT_TRUE(session->waitForGrant(1min));
}

TEST_F(DirectSharingTest, TheVirtualDisplayGoesToTheSessionInUse) {
  make(true);
  session->restart(true);
  // Passed on although no device is viewing, so the request does not wait for a viewer.
  EXPECT_EQ(mutter->calls, Calls{"restart virtual"});
  EXPECT_EQ(portal->calls, Calls{});
  // The fake's wantsVirtual is fixed at false, so this is the session's own record of
  // restart(true).
  EXPECT_TRUE(session->wantsVirtual());
  make(false);
  session->restart(true);
  EXPECT_EQ(portal->calls, Calls{"restart virtual"});
}

// Between two viewers nothing is open, and the virtual display is not gone:
// the next session records it again.
TEST_F(DirectSharingTest, TheVirtualDisplayOutlivesTheSessionsBetweenViewers) {
  make(true);
  PortalVirtualDisplays displays(session);
  auto display = displays.create("Zyno", {});
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(mutter->calls, Calls{"restart virtual"});
  EXPECT_TRUE(display->exists());
  session->setViewing(true);
  mutter->set(PortalPhase::asking);
  EXPECT_TRUE(display->exists());
  // idle stands for a session that closed without a refusal. The display survives it, and only the
  // cancelled refusal below ends it.
  mutter->set(PortalPhase::idle);
  run();
  EXPECT_TRUE(display->exists());
  mutter->set(PortalPhase::refused, PortalRefusal::cancelled);
  run();
  EXPECT_FALSE(display->exists());
}

TEST_F(DirectSharingTest, ThePermissionsFollowTheDirectSessionAndTheSwitchIsSaved) {
  test::FakeDefaultsStore defaults;
  // Nothing has been saved yet, which reads as off, so the test begins on the portal.
  make(DirectPrivacyAccess::saved(defaults));
  DirectPrivacyAccess access(session, defaults);
  EXPECT_TRUE(access.offersDirectSharing());
  EXPECT_FALSE(access.directSharing());
  // The portal's answer: nothing granted yet.
  EXPECT_FALSE(access.canCapture());
  EXPECT_TRUE(access.keepsGrants());

  access.setDirectSharing(true);
  // Exactly one write, made by the switch itself; reading the saved value and building access
  // wrote nothing.
  EXPECT_EQ(defaults.writes(),
            (std::vector<test::FakeDefaultsStore::Write>{{directSharingKey, true}}));
  EXPECT_TRUE(DirectPrivacyAccess::saved(defaults));
  // Granted whenever a device comes, before any session is open.
  EXPECT_TRUE(access.canCapture());
  EXPECT_TRUE(access.canPostEvents());
  EXPECT_TRUE(access.answered());
  // keepsGrants was true on the portal above and turns false with the direct session, so it has to
  // follow the switch.
  EXPECT_FALSE(access.keepsGrants());

  access.setViewing(true);
  mutter->set(PortalPhase::asking);
  mutter->set(PortalPhase::granted);
  // All three changes are queued before the run, and the stop still has to be noticed at the end
  // of them.
  mutter->set(PortalPhase::refused, PortalRefusal::cancelled);
  run();
  EXPECT_FALSE(access.canCapture());
  EXPECT_EQ(access.captureHelp(), DirectPrivacyAccess::stoppedHelp());
  mutter->calls.clear();
  // requestCapture does the work of allowAgain here. Viewing is still on, so mutter starts
  // straight away.
  EXPECT_TRUE(access.requestCapture());  // allowed again: it opens for the device
  EXPECT_EQ(mutter->calls, Calls{"start"});
  // The fake is still in its refused phase, so the permission comes from the stop being lifted and
  // does not wait for a new grant.
  EXPECT_TRUE(access.canCapture());
}

}  // namespace
}  // namespace zyno
