// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME's direct session against a real headless mutter on its private bus:
// granted with nobody asked, frames from mutter's stream, input into a
// Wayland client's window, the virtual display added and removed in the
// running session, and an end nobody here asked for read as a refusal.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "base/AsioQueue.h"
#include "platform/linux/mutter/MutterSession.h"
#include "platform/linux/portal/PortalDisplays.h"
#include "platform/linux/portal/PortalScreenCapture.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/HeadlessMutter.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

class MutterSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mutter = std::make_unique<test::HeadlessMutter>(1280, 720);
    queue = AsioQueue::create("zyno.test");
    session = MutterSession::create(mutter->pipewire().busAddress(), mutter->pipewire().socket());
    subscription = session->observe(*queue, [this](const PortalState& s) { states.push(s); });
  }
  void TearDown() override {
    if (stream) stream->stop();
    stream.reset();
    subscription.reset();
    session.reset();
    if (queue) queue->shutdown();
    window.reset();
    mutter.reset();
  }

  // The first state of `phase` told after the first `from`.
  std::optional<PortalState> waitFor(PortalPhase phase, size_t from = 0,
                                     std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t seen = from;
    while (std::chrono::steady_clock::now() < deadline) {
      states.waitFor(seen + 1, 100ms);
      auto all = states.items();
      for (; seen < all.size(); ++seen) {
        if (all[seen].phase == phase) return all[seen];
      }
    }
    return std::nullopt;
  }
  // The first state told after `from` that `match` accepts.
  template <typename Match>
  std::optional<PortalState> waitUntil(Match match, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    size_t seen = from;
    while (std::chrono::steady_clock::now() < deadline) {
      states.waitFor(seen + 1, 100ms);
      auto all = states.items();
      for (; seen < all.size(); ++seen) {
        if (match(all[seen])) return all[seen];
      }
    }
    return std::nullopt;
  }

  PortalState grant() {
    const size_t from = states.size();
    session->start();
    auto granted = waitFor(PortalPhase::granted, from);
    if (!granted) ADD_FAILURE() << "not granted:\n" << mutter->log();
    return granted.value_or(PortalState{});
  }

  void startCapture(const PortalState& state) {
    auto capture = PortalScreenCapture::create(session, nullptr);
    CaptureConfig c;
    c.displayID = PortalDisplays::list(state).at(0).id;
    c.width = 320;
    c.height = 180;
    stream = capture->createStream(
        c, *queue, [this](FrameRef) { frames.push(true); },
        [this](std::optional<Error> e) { stops.push(std::move(e)); });
    stream->start();
  }

  void openWindow() {
    window = std::make_unique<test::Child>(
        std::vector<std::string>{
            (test::binaryDir() / "tests/support/zyno-wayland-test-client").string(), "e02010",
            "10c040", "2040e0", "f0f0f0"},
        mutter->clientEnv());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (window->output().find("ready") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(window->output().find("ready"), std::string::npos) << window->errors();
  }
  bool windowSays(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (window->output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::unique_ptr<test::HeadlessMutter> mutter;
  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<MutterSession> session;
  ObserverToken subscription;
  test::Inbox<PortalState> states;
  test::Inbox<bool> frames;
  test::Inbox<std::optional<Error>> stops;
  std::unique_ptr<CaptureStream> stream;
  std::unique_ptr<test::Child> window;
};

TEST_F(MutterSessionTest, ItsOfferIsReadFromBothVersionsAndOldOnesAreRefused) {
  const MutterOffer offer = MutterSession::probe(mutter->pipewire().busAddress());
  EXPECT_TRUE(offer.usable) << offer.why;
  // mutter 43's versions.
  EXPECT_EQ(offer.remoteDesktopVersion, 1);
  EXPECT_EQ(offer.screenCastVersion, 4);
  struct Case {
    int remoteDesktop, screenCast;
    bool usable;
  };
  for (const Case& c : {Case{1, 4, true}, Case{2, 6, true}, Case{0, 4, false}, Case{1, 3, false}}) {
    const MutterOffer judged = MutterSession::judge(c.remoteDesktop, c.screenCast);
    EXPECT_EQ(judged.usable, c.usable) << c.remoteDesktop << "/" << c.screenCast;
    EXPECT_EQ(judged.why.empty(), c.usable);
  }
}

TEST(MutterOfferTest, ABusWithoutMutterOffersNothingAndSaysWhy) {
  test::PipeWireSession pipewire;
  const MutterOffer offer = MutterSession::probe(pipewire.busAddress());
  EXPECT_FALSE(offer.usable);
  EXPECT_NE(offer.why.find("org.gnome.Mutter.RemoteDesktop"), std::string::npos) << offer.why;
}

TEST_F(MutterSessionTest, GrantedWithoutAskingItStreamsTheMonitorAndStopsWhenAsked) {
  EXPECT_EQ(session->state().phase, PortalPhase::idle);
  const PortalState granted = grant();
  ASSERT_EQ(granted.streams.size(), 1u);
  EXPECT_TRUE(granted.grantedInput());
  EXPECT_EQ(granted.streams[0].width, 1280);
  EXPECT_EQ(granted.streams[0].height, 720);
  EXPECT_EQ(granted.streams[0].sourceType, portalMonitorSource);
  startCapture(granted);
  EXPECT_TRUE(frames.waitFor(1, 10s)) << mutter->log();

  const size_t from = states.size();
  session->stop();
  EXPECT_TRUE(waitFor(PortalPhase::idle, from));
  // Our own stop ends the capture, and is no refusal.
  EXPECT_TRUE(stops.waitFor(1, 5s));
  EXPECT_EQ(session->state().refusal, PortalRefusal::none);
  // And it opens again, with a new grant.
  EXPECT_GT(grant().grant, granted.grant);
}

TEST_F(MutterSessionTest, PointerAndKeysLandInAClientsWindow) {
  openWindow();
  const PortalState granted = grant();
  ASSERT_FALSE(granted.streams.empty());
  const uint32_t node = granted.streams[0].nodeId;
  // mutter centres the only window: the middle of the monitor is in it.
  session->notifyPointerMotionAbsolute(node, 640, 360);
  EXPECT_TRUE(windowSays("enter") || windowSays("motion")) << window->output();
  session->notifyPointerButton(BTN_LEFT, true);
  session->notifyPointerButton(BTN_LEFT, false);
  EXPECT_TRUE(windowSays("button 272 1")) << window->output();
  EXPECT_TRUE(windowSays("button 272 0")) << window->output();
  // A headless mutter's seat gains its keyboard with the first key, which
  // reaches no client (see the portal's end-to-end test): Shift first.
  session->notifyKeyboardKeycode(KEY_LEFTSHIFT, true);
  session->notifyKeyboardKeycode(KEY_LEFTSHIFT, false);
  std::this_thread::sleep_for(300ms);
  session->notifyKeyboardKeycode(KEY_A, true);
  session->notifyKeyboardKeycode(KEY_A, false);
  EXPECT_TRUE(windowSays("key 30 1 a")) << window->output();
}

// mutter 43 starts no stream recorded after Start and takes no second
// screen cast of one remote-desktop session: the session opens again with
// the virtual stream, asking nobody, and the capture of the old grant ends.
TEST_F(MutterSessionTest, TheVirtualDisplayComesAndGoesWithoutAskingInASessionOpenedAgain) {
  const PortalState granted = grant();
  startCapture(granted);
  ASSERT_TRUE(frames.waitFor(1, 10s));

  size_t from = states.size();
  session->restart(true);
  auto added = waitUntil([](const PortalState& s) { return s.streams.size() == 2; }, from);
  ASSERT_TRUE(added) << mutter->log();
  EXPECT_EQ(added->phase, PortalPhase::granted);
  EXPECT_GT(added->grant, granted.grant);
  EXPECT_EQ(added->streams[1].sourceType, portalVirtualSource);
  const auto displays = PortalDisplays::list(*added);
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_TRUE(displays[1].isVirtual);
  EXPECT_EQ(displays[1].id, PortalDisplays::firstVirtualID());
  // The monitor keeps its display id across the two sessions.
  EXPECT_EQ(displays[0].id, PortalDisplays::list(granted).at(0).id);
  EXPECT_TRUE(stops.waitFor(1, 5s));

  from = states.size();
  session->restart(false);
  auto removed = waitUntil(
      [](const PortalState& s) { return s.phase == PortalPhase::granted && s.streams.size() == 1; },
      from);
  ASSERT_TRUE(removed) << mutter->log();
  EXPECT_GT(removed->grant, added->grant);
}

TEST_F(MutterSessionTest, AnEndNobodyHereAskedForIsARefusal) {
  const PortalState granted = grant();
  ASSERT_EQ(granted.phase, PortalPhase::granted);
  const size_t from = states.size();
  // What mutter does when the person stops the sharing from the top bar:
  // it closes the session. Here its screen cast loses PipeWire.
  const_cast<test::PipeWireSession&>(mutter->pipewire()).stopDaemon();
  auto refused = waitFor(PortalPhase::refused, from);
  ASSERT_TRUE(refused) << mutter->log();
  EXPECT_EQ(refused->refusal, PortalRefusal::cancelled);
  EXPECT_TRUE(refused->streams.empty());
}

}  // namespace
}  // namespace zyno
