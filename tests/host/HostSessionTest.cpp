// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostSession.h"

#include <gmock/gmock.h>

#include "input/Characters.h"
#include "protocol/DeviceName.h"
#include "protocol/PointerEvent.h"
#include "tests/host/HostFixture.h"

namespace zyno::test {
namespace {

using testing::ElementsAre;
using Event = FakeEventPoster::Event;

struct HostSessionTest : HostFixture {
  HostSessionTest() { startHost(); }

  static Hello hello(std::string device = "Phone") {
    Hello h;
    h.deviceName = std::move(device);
    return h;
  }
  static Hello ackingHello() {
    Hello h = hello();
    h.acknowledgesVideo = true;
    return h;
  }

  // Pushes one captured frame and lets it through the streamer.
  void pushFrame() {
    capture.pushFrame(makeTestFrame());
    clock->advance(seconds(0.02));
  }

  // Three seconds of a screen that changes every 20 ms, with `phone`
  // acknowledging the n-th frame `delay(n, at)` seconds after it arrived at
  // `at` (seconds from the start).
  void streamAcknowledging(Client& phone, const std::function<double(size_t, double)>& delay) {
    std::vector<double> ackAt;  // per frame received; -1 once acknowledged
    double now = 0;
    for (int step = 0; step < 300; ++step, now += 0.010) {
      if (step % 2 == 0) capture.pushFrame(makeTestFrame());
      while (ackAt.size() < phone.count(FrameType::videoFrame)) {
        ackAt.push_back(now + delay(ackAt.size(), now));
      }
      for (double& due : ackAt) {
        if (due >= 0 && due <= now) {
          phone.ack();
          due = -1;
        }
      }
      clock->advance(seconds(0.010));
    }
  }

  // A session of our own on `client`'s connection, outside the controller, so
  // the test plays the owner's part.
  std::shared_ptr<HostSession> startSession(Client& client,
                                            std::function<void(bool)> onVirtualDisplay) {
    auto session = onMain([&] {
      auto made = HostSession::create(client.conn, "Studio", "host-id",
                                      std::make_shared<Guarded<HostFlags>>(), platform());
      made->onVirtualDisplay = std::move(onVirtualDisplay);
      made->start();
      return made;
    });
    client.conn->becomeReady();
    clock->runUntilIdle();
    return session;
  }

  size_t loggedExactly(std::string_view line) const {
    return std::count(logLines.begin(), logLines.end(), line);
  }

  // Advances in small steps until the client has more welcomes; the time it took.
  double untilNextWelcome(Client& client, double limit = 5.0) {
    const size_t before = client.messagesOf<msg::Welcome>().size();
    double waited = 0;
    while (waited < limit) {
      clock->advance(seconds(0.01));
      waited += 0.01;
      if (client.messagesOf<msg::Welcome>().size() > before) return waited;
    }
    return -1;
  }
};

TEST_F(HostSessionTest, FullHelloWithEveryOptionStreamsAndWelcomes) {
  Hello h = hello();
  h.acknowledgesVideo = true;
  h.localCursor = true;
  h.hevc = true;
  cursor->location = Point{960, 540};
  auto phone = connectAndGreet(h);
  ASSERT_TRUE(activeSession());
  ASSERT_EQ(capture.configs().size(), 1u);
  EXPECT_EQ(capture.configs()[0].displayID, mainID);
  EXPECT_FALSE(capture.configs()[0].showsCursor);

  auto welcomes = phone->messagesOf<msg::Welcome>();
  ASSERT_EQ(welcomes.size(), 1u);
  const Welcome& w = welcomes[0].value;
  EXPECT_EQ(w.hostName, "Studio");
  EXPECT_EQ(w.hostID, onMain([&] { return controller->hostID(); }));
  EXPECT_THAT(w.displays, ElementsAre(DisplayInfo{mainID, "Built-in", 1920, 1080, true},
                                      DisplayInfo{sideID, "Side", 1280, 720, false}));
  EXPECT_EQ(w.activeDisplay, mainID);
  EXPECT_EQ(w.screenLocked, false);
  EXPECT_EQ(w.codec, "hevc");
  EXPECT_EQ(w.virtualDisplay, false);
  EXPECT_EQ(w.keepAwake, true);
  EXPECT_TRUE(phone->notices().empty());

  // The first frame brings the HEVC configuration, then the frame itself.
  pushFrame();
  EXPECT_EQ(phone->count(FrameType::videoConfigHEVC), 1u);
  EXPECT_EQ(phone->count(FrameType::videoFrame), 1u);
  // The client draws the cursor: it gets the pointer's position.
  EXPECT_GE(phone->count(FrameType::cursor), 1u);
}

TEST_F(HostSessionTest, CommandOnlyHelloGetsOneWelcomeWithoutDisplays) {
  auto phone = connectAndGreet("Phone");
  Hello h = hello("Watch");
  h.commandOnly = true;
  auto watch = connectAndGreet(h);

  auto welcomes = watch->messagesOf<msg::Welcome>();
  ASSERT_EQ(welcomes.size(), 1u);
  EXPECT_TRUE(welcomes[0].value.displays.empty());
  EXPECT_EQ(welcomes[0].value.activeDisplay, mainID);
  EXPECT_EQ(welcomes[0].value.codec, "h264");
  EXPECT_EQ(capture.configs().size(), 1u);  // only the phone's stream

  // Input works; no statistics, no clipboard pushes, no silence rule.
  watch->send(msg::Key{KeyEvent{0, {}}});
  EXPECT_FALSE(events->events.empty());
  pasteboard.copy("copied");
  clock->advance(seconds(30));
  EXPECT_TRUE(watch->messagesOf<msg::Clipboard>().empty());
  EXPECT_FALSE(watch->cancelled());
  EXPECT_EQ(watch->messagesOf<msg::Welcome>().size(), 1u);
}

TEST_F(HostSessionTest, VirtualDisplaySwitchReachesTheOwnerFromAGreetedFullSessionOnly) {
  struct Case {
    const char* name;
    std::optional<bool> commandOnly;  // nothing: no hello
    std::vector<bool> reported;
  };
  const Case cases[] = {
      {"full session", false, {true, false}},
      {"command-only session", true, {}},
      {"before the hello", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(*clock);
    std::vector<bool> reported;
    auto session = startSession(client, [&](bool on) { reported.push_back(on); });
    if (c.commandOnly) {
      Hello h = hello();
      h.commandOnly = *c.commandOnly;
      client.hello(h);
    }
    client.send(msg::VirtualDisplay{true});
    client.send(msg::VirtualDisplay{false});
    EXPECT_EQ(reported, c.reported);
    client.leave();
  }
}

TEST_F(HostSessionTest, SecondHelloIsIgnored) {
  auto phone = connectAndGreet("Phone");
  Hello again = hello("Other");
  again.commandOnly = true;
  phone->hello(again);
  EXPECT_EQ(status(), HostController::Status::connected("Phone"));
  EXPECT_EQ(capture.configs().size(), 1u);
  EXPECT_EQ(phone->messagesOf<msg::Welcome>().size(), 1u);
}

TEST_F(HostSessionTest, PingIsAnsweredWithTheSameNumberEvenBeforeHello) {
  auto client = connect();
  client->send(msg::Ping{0.1});
  EXPECT_EQ(client->messagesOf<msg::Pong>(), std::vector<msg::Pong>{msg::Pong{0.1}});
}

TEST_F(HostSessionTest, GreetedOnlyRequestsWaitForHello) {
  auto client = connect();
  client->send(msg::LockScreen{});
  client->send(msg::Unlock{"secret"});
  client->send(msg::Key{KeyEvent{0, {}}});
  client->send(msg::Text{"hi"});
  client->sendFrame(
      FrameType::pointer,
      PointerEvent{PointerEvent::Kind::down, 0, 0, PointerEvent::Button::left, 1}.encoded());
  EXPECT_TRUE(client->messages().empty());
  EXPECT_EQ(sessionLock.lockNowCalls, 0);
  EXPECT_TRUE(events->events.empty());

  client->hello();
  client->send(msg::LockScreen{});
  EXPECT_EQ(sessionLock.lockNowCalls, 1);
  EXPECT_EQ(client->messagesOf<msg::Done>(), std::vector<msg::Done>{msg::Done{"locked"}});
}

TEST_F(HostSessionTest, UnlockWhileNotLockedAnswersAtOnce) {
  auto phone = connectAndGreet();
  phone->send(msg::Unlock{"secret"});
  EXPECT_EQ(phone->messagesOf<msg::Done>(), std::vector<msg::Done>{msg::Done{"unlocked"}});
  EXPECT_TRUE(events->events.empty());
}

TEST_F(HostSessionTest, UnlockOfALockScreenThatTypingCannotUnlockFailsAtOnceWithoutAKey) {
  auto phone = connectAndGreet();
  events->events.clear();
  sessionLock.locked = true;
  sessionLock.typedUnlock = false;
  phone->send(msg::Unlock{"secret"});
  EXPECT_EQ(phone->messagesOf<msg::Done>(), std::vector<msg::Done>{msg::Done{"unlockFailed"}});
  clock->advance(seconds(10));
  EXPECT_TRUE(events->events.empty()) << "not even Escape";
  EXPECT_EQ(phone->messagesOf<msg::Done>().size(), 1u);

  // Whether it could be typed matters only while it is locked.
  sessionLock.locked = false;
  phone->send(msg::Unlock{"secret"});
  EXPECT_EQ(phone->messagesOf<msg::Done>().back(), msg::Done{"unlocked"});
}

TEST_F(HostSessionTest, UnlockWhileLockedTypesThePasswordAndReports) {
  constexpr uint16_t escape = 53, returnKey = 36;
  auto press = [](uint16_t keyCode) {
    return std::vector<Event>{FakeEventPoster::keyEvent(keyCode, true),
                              FakeEventPoster::keyEvent(keyCode, false)};
  };
  auto concat = [](std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Escape wakes the lock screen; "p" and "w" are US keys, "é" is no key of
  // that layout and goes as text; Return submits.
  const std::vector<Event> typed = concat(
      {press(escape), press(35), press(13), {FakeEventPoster::textEvent(u"é")}, press(returnKey)});
  struct Case {
    const char* name;
    // The event after which the screen is unlocked; none: it stays locked.
    std::optional<Event> unlocksAfter;
    std::vector<Event> events;
    std::string done;
  };
  const Case cases[] = {
      {"password accepted", FakeEventPoster::keyEvent(returnKey, false), typed, "unlocked"},
      {"password refused", std::nullopt, typed, "unlockFailed"},
      // Someone at the computer unlocked it before typing began: a password
      // typed now would land in whatever window has the focus.
      {"unlocked meanwhile", FakeEventPoster::keyEvent(escape, false), press(escape), "unlocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = connectAndGreet();
    events->events.clear();
    sessionLock.locked = true;
    events->onEvent = [&](const Event& e) {
      if (c.unlocksAfter == e) sessionLock.locked = false;
    };
    // A read of the lock is a bus round trip: none holds up the network queue.
    int readsOnNet = 0;
    sessionLock.onRead = [&] { readsOnNet += netQueue->isCurrent(); };
    phone->send(msg::Unlock{"pwé"});
    EXPECT_TRUE(phone->messagesOf<msg::Done>().empty());
    clock->advance(seconds(10));
    EXPECT_EQ(phone->messagesOf<msg::Done>(), std::vector<msg::Done>{msg::Done{c.done}});
    EXPECT_EQ(events->events, c.events);
    EXPECT_EQ(readsOnNet, 0);
    sessionLock.onRead = nullptr;
    events->onEvent = nullptr;
    phone->leave();
  }
}

TEST_F(HostSessionTest, UnlockRefusesAtOnceAnOversizedPasswordOrOneWhileAnotherRuns) {
  auto phone = connectAndGreet();
  Hello commandOnly;
  commandOnly.commandOnly = true;
  auto tablet = connectAndGreet(commandOnly);  // leaves the phone active
  events->events.clear();
  const msg::Done failed{"unlockFailed"};

  // Whether or not the screen is locked.
  for (bool locked : {false, true}) {
    sessionLock.locked = locked;
    phone->send(msg::Unlock{std::string(4097, 'a')});
    phone->send(msg::Unlock{std::string(1025, 'a')});
  }
  EXPECT_EQ(phone->messagesOf<msg::Done>(), std::vector<msg::Done>(4, failed));
  clock->advance(seconds(10));
  EXPECT_TRUE(events->events.empty()) << "nothing is typed for an oversized password";

  phone->send(msg::Unlock{"pw"});
  tablet->send(msg::Unlock{"other"});
  phone->send(msg::Unlock{"again"});
  EXPECT_EQ(tablet->messagesOf<msg::Done>(), std::vector<msg::Done>{failed});
  EXPECT_EQ(phone->messagesOf<msg::Done>().size(), 5u);
  clock->advance(seconds(10));
  // Escape, "p", "w", Return: only the first unlock typed.
  EXPECT_EQ(events->events.size(), 8u);
  EXPECT_EQ(phone->messagesOf<msg::Done>().size(), 6u);
}

TEST_F(HostSessionTest, MalformedControlFramesAreDropped) {
  auto phone = connectAndGreet();
  phone->sendFrame(FrameType::control, bytesOf("{not json"));
  phone->sendFrame(FrameType::pointer, Bytes{1, 2});
  phone->send(msg::Ping{2});
  EXPECT_FALSE(phone->cancelled());
  EXPECT_EQ(phone->messagesOf<msg::Pong>().size(), 1u);
}

TEST_F(HostSessionTest, AcknowledgementWindowOfThree) {
  auto phone = connectAndGreet(ackingHello());
  for (int i = 0; i < 5; ++i) pushFrame();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 3u);

  // A videoAck with a payload is not an acknowledgement: the held frame
  // stays held.
  phone->sendFrame(FrameType::videoAck, Bytes{0});
  clock->runUntilIdle();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 3u);

  // The acknowledgement that reopens the window lets the held frame out, and
  // the window is full again.
  phone->ack();
  clock->runUntilIdle();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 4u);
  pushFrame();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 4u);

  // More acknowledgements than frames let the held frame out and empty the
  // window, and no further: three new frames go out, the fourth waits.
  for (int i = 0; i < 10; ++i) phone->ack();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 5u);
  for (int i = 0; i < 4; ++i) pushFrame();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 8u);
}

TEST_F(HostSessionTest, ClientThatDoesNotAcknowledgeIsNotHeldByTheWindow) {
  auto phone = connectAndGreet();
  for (int i = 0; i < 5; ++i) pushFrame();
  EXPECT_EQ(phone->count(FrameType::videoFrame), 5u);
}

TEST_F(HostSessionTest, ClientAcknowledgingAtOnceIsNeverHeldBack) {
  auto phone = connectAndGreet(ackingHello());
  for (int i = 0; i < 10; ++i) {
    pushFrame();
    phone->ack();
  }
  EXPECT_EQ(phone->count(FrameType::videoFrame), 10u);
}

// A client that acknowledges each frame `delay(n)` after the n-th arrives,
// while the screen changes every 20 ms for three seconds: the acknowledgement
// window holds frames back either way, and only a growing delay (a queue
// building up on the way) may lower the bitrate.
TEST_F(HostSessionTest, AcknowledgementDelaysDecideWhetherHeldFramesLowerTheBitrate) {
  struct Case {
    const char* name;
    std::function<double(size_t)> delay;  // seconds, by frame number
    bool lowered;
  };
  const std::vector<Case> cases = {
      {"a steady 100 ms round trip", [](size_t) { return 0.100; }, false},
      {"a queue growing by 20 ms a frame", [](size_t n) { return 0.100 + 0.020 * n; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = connectAndGreet(ackingHello());
    streamAcknowledging(*phone, [&](size_t n, double) { return c.delay(n); });
    const auto bitrates = encoders.lastEncoder().bitrates;
    ASSERT_FALSE(bitrates.empty());
    EXPECT_EQ(bitrates.back() < bitrates.front(), c.lowered);
    EXPECT_GT(phone->count(FrameType::videoFrame), 20u) << "frames flowed";
    EXPECT_LT(phone->count(FrameType::videoFrame), 150u) << "the window held some back";
    phone->leave();
  }
}

// A link that fell far: acknowledgements that took 50 ms now take 200 ms, a
// standing queue, while three frames of 20,000 bytes are on the way at a
// time (at most 15 a second, 2.4 Mbit/s). The delay share alone would take
// the bitrate to 3.5 Mbit/s; the bytes acknowledged take it below what the
// link carried.
TEST_F(HostSessionTest, AStandingQueueLowersTheBitrateBelowWhatWasAcknowledged) {
  encoders.setSampleBytes(20'000);
  auto phone = connectAndGreet(ackingHello());
  streamAcknowledging(*phone, [](size_t, double at) { return at < 1.0 ? 0.050 : 0.200; });
  const auto bitrates = encoders.lastEncoder().bitrates;
  ASSERT_GE(bitrates.size(), 3u);
  EXPECT_EQ(bitrates[1], 8'000'000) << "the window the fall began in: a third, as before";
  // At most 15 frames of 20,000 bytes a second were acknowledged.
  EXPECT_LE(bitrates[2], 0.8 * 15 * 20'000 * 8 * 1.01);
  EXPECT_GT(bitrates[2], 8'000'000 / 8) << "not the deepest step, which knows no bytes";
  phone->leave();
}

TEST_F(HostSessionTest, FailingCaptureRestartsWithBackoff) {
  privacy.capture = false;
  capture.failStart(Error("capture", 1, "not permitted"));
  auto phone = connectAndGreet();
  EXPECT_EQ(phone->messagesOf<msg::Welcome>().size(), 1u);
  EXPECT_EQ(phone->notices(), std::vector<std::string>{privacy.captureTexts.notice});
  EXPECT_EQ(logged("Zyno: capture failed: not permitted"), 1);

  std::vector<double> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(untilNextWelcome(*phone));
  for (double& d : delays) d = std::round(d * 100) / 100;
  EXPECT_THAT(delays, ElementsAre(0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.0));
  // Restarts are quiet.
  EXPECT_EQ(phone->notices().size(), 1u);

  // Permission granted: the next restart succeeds, and a later failure starts
  // the back-off at 0.5 s again.
  capture.failStart(std::nullopt);
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 3.0);
  EXPECT_EQ(capture.runningCount(), 1);
  capture.failStart(Error("capture", 1, "not permitted"));
  capture.endCapture(Error("capture", 2, "gone"));
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 0.4);
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 0.5);
  EXPECT_EQ(logged("Zyno: capture stopped: gone"), 1);
}

TEST_F(HostSessionTest, EachTextWithCharactersNotTypedGetsOneNoticeNamingThem) {
  events->untypeable = {u"\u00E9", u"\u65E5"};
  auto phone = connectAndGreet();
  const auto before = phone->notices();
  phone->send(msg::Text{"ah\u00E9ll\u00E9o"});
  phone->send(msg::Text{"plain"});
  phone->send(msg::Text{"\u65E5\u00E9"});
  clock->runUntilIdle();
  const auto after = phone->notices();
  const std::vector<std::string> told(after.begin() + before.size(), after.end());
  EXPECT_EQ(told,
            (std::vector<std::string>{std::string(HostSession::notTypedNotice) + "\u00E9",
                                      std::string(HostSession::notTypedNotice) + "\u65E5 \u00E9"}));
  // More characters than are listed end in the words that say so.
  std::string many;
  for (char32_t c = U'\u4E00'; c <= U'\u4E00' + InputInjector::notTypedListed; ++c) {
    events->untypeable.insert(Characters::utf16(std::u32string(1, c)));
    many += Characters::utf8(std::u32string(1, c));
  }
  phone->send(msg::Text{many});
  clock->runUntilIdle();
  const std::string last = phone->notices().back();
  const std::string lastListed = Characters::utf8(std::u32string(1, U'\u4E3F'));
  EXPECT_TRUE(last.ends_with(lastListed + HostSession::notTypedMore)) << last;
}

TEST_F(HostSessionTest, StartNoticesNameTheMissingPermission) {
  struct Case {
    bool capture;
    bool postEvents;
    bool fails;
    std::vector<std::string> notices;
  };
  // The permission notices are the backend's own words, passed on as they are.
  const std::string screen = privacy.captureTexts.notice;
  const std::string input = privacy.postEventsTexts.notice;
  const Case cases[] = {
      {true, true, false, {}},
      {true, false, false, {input}},
      {true, true, true, {HostSession::startFailedNotice}},
      {false, false, true, {screen, input}},
  };
  for (const auto& c : cases) {
    privacy.capture = c.capture;
    privacy.postEvents = c.postEvents;
    capture.failStart(c.fails ? std::optional<Error>(Error("capture", 1, "no")) : std::nullopt);
    auto phone = connectAndGreet();
    EXPECT_EQ(phone->notices(), c.notices);
    phone->leave();
  }
}

TEST_F(HostSessionTest, SettingsRestartOnTheStreamedDisplay) {
  auto phone = connectAndGreet();
  phone->send(msg::SelectDisplay{sideID});
  ASSERT_EQ(capture.configs().size(), 2u);
  EXPECT_EQ(capture.configs()[1].displayID, sideID);
  EXPECT_EQ(phone->messagesOf<msg::Welcome>().back().value.activeDisplay, sideID);

  phone->send(msg::Settings{StreamSettings{640, 30, 4}});
  ASSERT_EQ(capture.configs().size(), 3u);
  EXPECT_EQ(capture.configs()[2].displayID, sideID);
  EXPECT_EQ(capture.configs()[2].width, 640);
  EXPECT_EQ(phone->messagesOf<msg::Welcome>().size(), 3u);
  EXPECT_EQ(capture.runningCount(), 1);
}

TEST_F(HostSessionTest, UnpluggedDisplayRestartsOnTheMainDisplay) {
  auto phone = connectAndGreet();
  phone->send(msg::SelectDisplay{sideID});
  displays.remove(sideID);
  capture.setDisplays({{mainID, 1920, 1080}});
  capture.endCapture(std::nullopt);
  clock->runUntilIdle();
  EXPECT_EQ(loggedExactly("Zyno: capture stopped"), 1u);
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 0.4);
  EXPECT_EQ(capture.configs().back().displayID, mainID);
}

TEST_F(HostSessionTest, DisplaySwitchAndDisplayChangesRestartAfterTheirDelays) {
  auto phone = connectAndGreet();
  auto session = activeSession();
  session->show(sideID);
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 0.3);
  EXPECT_EQ(capture.configs().back().displayID, sideID);

  // A burst of changes gives one restart, 0.6 s after the last, on the
  // preferred display while it is active.
  session->displaysChanged();
  clock->advance(seconds(0.3));
  session->displaysChanged();
  const size_t starts = capture.configs().size();
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 0.6);
  EXPECT_EQ(capture.configs().size(), starts + 1);
  EXPECT_EQ(capture.configs().back().displayID, sideID);

  // No display given: back to the automatic choice.
  session->show(std::nullopt);
  EXPECT_DOUBLE_EQ(std::round(untilNextWelcome(*phone) * 100) / 100, 0.3);
  EXPECT_EQ(capture.configs().back().displayID, mainID);
  EXPECT_TRUE(phone->notices().empty());
}

TEST_F(HostSessionTest, TeardownStopsTheCaptureAndReleasesTheClient) {
  auto phone = connectAndGreet();
  auto session = activeSession();  // kept alive on purpose
  EXPECT_EQ(capture.runningCount(), 1);
  phone->leave();
  EXPECT_EQ(capture.runningCount(), 0);
  EXPECT_EQ(activeSession(), nullptr);
}

TEST_F(HostSessionTest, TeardownCancelsRestartAndStatistics) {
  capture.failStart(Error("capture", 1, "no"));
  auto phone = connectAndGreet();
  auto session = activeSession();  // kept alive on purpose
  const size_t starts = capture.configs().size();
  clock->advance(seconds(0.2));
  phone->leave();
  EXPECT_EQ(activeSession(), nullptr);

  clock->advance(seconds(30));
  EXPECT_EQ(capture.configs().size(), starts);
  // A live statistics timer would have found the session silent by now.
  EXPECT_EQ(logged("Zyno: closing a silent session"), 0);
  EXPECT_EQ(session->statsLine(), "");
}

TEST_F(HostSessionTest, StartRunningAtTeardownLeavesNoCapture) {
  std::shared_ptr<FakeNetConnection> conn;
  std::shared_ptr<HostSession> held;  // the session outlives its teardown
  capture.duringStart([&] {
    if (!conn) return;
    held = activeSession();
    conn->cancel();
  });
  auto client = connect();
  conn = client->conn;
  client->hello();
  clock->runUntilIdle();
  ASSERT_TRUE(held);
  EXPECT_EQ(activeSession(), nullptr);
  EXPECT_EQ(capture.runningCount(), 0);
}

TEST_F(HostSessionTest, SilentClientIsClosedAfterTwentySeconds) {
  auto phone = connectAndGreet();
  clock->advance(seconds(20));
  EXPECT_FALSE(phone->cancelled());
  clock->advance(seconds(1));
  EXPECT_TRUE(phone->cancelled());
  EXPECT_EQ(logged("Zyno: closing a silent session"), 1);
  clock->runUntilIdle();
  EXPECT_EQ(status(), HostController::Status::ready());
}

TEST_F(HostSessionTest, PingEveryTenSecondsKeepsTheSession) {
  auto phone = connectAndGreet();
  for (int i = 0; i < 6; ++i) {
    clock->advance(seconds(10));
    phone->send(msg::Ping{double(i)});
  }
  EXPECT_FALSE(phone->cancelled());
  EXPECT_EQ(logged("Zyno: closing a silent session"), 0);
}

TEST_F(HostSessionTest, ClientThatNeverSaysHelloIsNotSubjectToSilence) {
  auto client = connect();
  clock->advance(seconds(60));
  EXPECT_FALSE(client->cancelled());
}

TEST_F(HostSessionTest, StatisticsLine) {
  Hello h = hello();
  h.settings = StreamSettings{1280, 60, 12};
  auto phone = connectAndGreet(h);
  auto session = activeSession();
  encoders.setSampleBytes(25'000);
  clock->advance(seconds(1));  // the first tick: nothing sent yet
  EXPECT_EQ(session->statsLine(), "0 fps · 0.0 Mbps · 1280×720");

  for (int i = 0; i < 30; ++i) {
    capture.pushFrame(makeTestFrame());
    clock->advance(seconds(1.0 / 32));
  }
  clock->advance(seconds(1) - seconds(30.0 / 32));
  EXPECT_EQ(session->statsLine(), "30 fps · 6.0 Mbps · 1280×720");
  // The controller shows it on its next poll, up to a second later.
  clock->advance(seconds(1));
  EXPECT_EQ(onMain([&] { return controller->liveStats(); }), "30 fps · 6.0 Mbps · 1280×720");
}

TEST_F(HostSessionTest, ClipboardChangesOnTheComputerArePushed) {
  pasteboard.copy("from before");
  auto phone = connectAndGreet();
  clock->advance(seconds(2));
  EXPECT_TRUE(phone->messagesOf<msg::Clipboard>().empty());

  pasteboard.copy("word");
  clock->advance(seconds(0.75));
  pasteboard.copy("word");
  clock->advance(seconds(0.75));
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>(),
            (std::vector<msg::Clipboard>{msg::Clipboard{"word"}, msg::Clipboard{"word"}}));

  // What was there before is sent when asked for.
  phone->send(msg::RequestClipboard{});
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().back().value, "word");
}

TEST_F(HostSessionTest, ClipboardFromTheClientIsNotEchoed) {
  auto phone = connectAndGreet();
  phone->send(msg::Clipboard{"hi"});
  EXPECT_EQ(pasteboard.contents, "hi");
  EXPECT_EQ(pasteboard.calls, (std::vector<std::string>{"clear", "setText"}));
  clock->advance(seconds(3));
  EXPECT_TRUE(phone->messagesOf<msg::Clipboard>().empty());
}

TEST_F(HostSessionTest, LargeAndNonTextClipboardContents) {
  struct Case {
    std::optional<std::string> contents;  // nothing: an image
    bool pushed;
  };
  const Case cases[] = {
      {std::string(999'999, 'a'), true},
      {std::string(1'000'000, 'b'), false},
      {std::string(2'000'000, 'c'), false},
      {std::nullopt, false},
  };
  auto phone = connectAndGreet();
  size_t pushes = 0;
  for (const auto& c : cases) {
    if (c.contents) {
      pasteboard.copy(*c.contents);
    } else {
      pasteboard.copyNonText();
    }
    clock->advance(seconds(0.75));
    pushes += c.pushed;
    EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), pushes);
    // Remembered: not looked at again.
    clock->advance(seconds(1.5));
    EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), pushes);

    // Asked for, any text is sent whole; no text, nothing.
    phone->send(msg::RequestClipboard{});
    if (c.contents) {
      ++pushes;
      ASSERT_EQ(phone->messagesOf<msg::Clipboard>().size(), pushes);
      EXPECT_EQ(phone->messagesOf<msg::Clipboard>().back().value.size(), c.contents->size());
    }
    EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), pushes);
  }
}

TEST_F(HostSessionTest, TheClipboardIsReadNoFurtherThanTheLimitThatApplies) {
  auto phone = connectAndGreet();
  pasteboard.copy("word");
  clock->advance(seconds(0.75));
  phone->send(msg::RequestClipboard{});
  // A change is pushed only under the push limit; an answer may fill a frame.
  EXPECT_EQ(pasteboard.readLimits,
            (std::vector<size_t>{999'999, size_t{ZynoConnection::maxPayloadLength}}));
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), 2u);
}

TEST_F(HostSessionTest, AClipboardAnswerOverTheFrameLimitIsNotSent) {
  auto phone = connectAndGreet();
  struct Case {
    const char* name;
    std::string text;
    bool sent;
    int logged;  // a text over the limit is not even read, so not logged
  };
  // A quote becomes two bytes in the message: a text under the limit can
  // make a message over it.
  const size_t limit = ZynoConnection::maxPayloadLength;
  const Case cases[] = {
      {"fits", std::string(2'000'000, 'a'), true, 0},
      {"over", std::string(limit + 1, 'a'), false, 0},
      {"over once escaped", std::string(limit / 2 + 16, '"'), false, 1},
  };
  size_t answers = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logLines.clear();
    pasteboard.copy(c.text);
    phone->send(msg::RequestClipboard{});
    answers += c.sent;
    EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), answers);
    EXPECT_EQ(logged("Zyno: not sending a control message"), c.logged);
    // The connection carries on.
    phone->send(msg::Ping{7});
    EXPECT_EQ(phone->messagesOf<msg::Pong>().back(), msg::Pong{7});
    EXPECT_FALSE(phone->cancelled());
  }
}

TEST_F(HostSessionTest, ClipboardRequestsMadeBeforeAnAnswerLeavesShareOneAnswer) {
  auto phone = connectAndGreet();
  phone->conn->setAutoCompleteSends(false);
  pasteboard.copy(std::string(900'000, 'a'));
  pasteboard.textReads = 0;
  for (int i = 0; i < 200; ++i) phone->send(msg::RequestClipboard{});
  EXPECT_EQ(pasteboard.textReads, 1);
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), 1u);

  // Once the answer has left, the requests made meanwhile get one more.
  phone->conn->completeSends();
  clock->runUntilIdle();
  EXPECT_EQ(pasteboard.textReads, 2);
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), 2u);
  phone->conn->completeSends();
  clock->runUntilIdle();
  EXPECT_EQ(pasteboard.textReads, 2);

  // A request after that is answered as ever.
  phone->send(msg::RequestClipboard{});
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), 3u);
  EXPECT_FALSE(phone->cancelled());
}

TEST_F(HostSessionTest, NoClipboardAnswerIsBuiltForAConnectionOverItsCap) {
  auto phone = connectAndGreet();
  auto session = activeSession();
  ASSERT_NE(session, nullptr);
  phone->conn->setAutoCompleteSends(false);
  pasteboard.copy(std::string(900'000, 'a'));
  pasteboard.textReads = 0;
  Bytes payload = ControlMessage(msg::RequestClipboard{}).encode();
  Bytes request{static_cast<uint8_t>(FrameType::control)};
  appendBE(request, static_cast<uint32_t>(payload.size()));
  request.insert(request.end(), payload.begin(), payload.end());
  // The request is read, and before the main queue gets to it the peer,
  // which reads nothing, passes its cap.
  phone->conn->feed(request);
  const size_t before = phone->conn->sent().size();
  const std::string notice(ZynoConnection::maxQueuedBytes / 3, 'n');
  mainQueue->post([&] {
    for (int i = 0; i < 3; ++i) session->send(msg::Notice{notice});
  });
  clock->runUntilIdle();
  EXPECT_TRUE(phone->cancelled());
  EXPECT_EQ(pasteboard.textReads, 0);
  // The two notices that fitted, and nothing after them.
  EXPECT_EQ(phone->conn->sent().size(), before + 2);
}

TEST_F(HostSessionTest, APingSentDuringALongTextIsAnsweredBeforeTheTypingEnds) {
  auto phone = connectAndGreet();
  auto other = connect();
  events->events.clear();
  auto frame = [](const ControlMessage& message) {
    Bytes payload = message.encode();
    Bytes bytes{static_cast<uint8_t>(FrameType::control)};
    appendBE(bytes, static_cast<uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  };
  // Another client pings once the typing has begun; when is it answered?
  std::optional<size_t> typedAtPong;
  events->onEvent = [&](const Event&) {
    if (events->events.size() == 1) other->conn->feed(frame(msg::Ping{3}));
    if (!typedAtPong && !other->messagesOf<msg::Pong>().empty()) {
      typedAtPong = events->events.size();
    }
  };
  // The text and a key after it, in at once.
  Bytes burst = frame(msg::Text{std::string(2000, 'q')});
  Bytes key = frame(msg::Key{KeyEvent{36, KeyModifiers{}}});
  burst.insert(burst.end(), key.begin(), key.end());
  phone->conn->feed(burst);
  clock->runUntilIdle();
  events->onEvent = nullptr;

  ASSERT_TRUE(typedAtPong.has_value());
  EXPECT_LT(*typedAtPong, 2000u);
  ASSERT_EQ(events->events.size(), 2002u);
  for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(events->events[i], FakeEventPoster::textEvent(u"q"));
  EXPECT_EQ(events->events[2000], FakeEventPoster::keyEvent(36, true));
  EXPECT_EQ(events->events[2001], FakeEventPoster::keyEvent(36, false));
}

TEST_F(HostSessionTest, NothingThatNeedsTheDisplayIsBuiltBeforeTheHandshakeEnds) {
  Client client(*clock);
  auto session = onMain([&] {
    auto made = HostSession::create(client.conn, "Studio", "host-id",
                                    std::make_shared<Guarded<HostFlags>>(), platform());
    made->start();
    return made;
  });
  clock->runUntilIdle();
  EXPECT_FALSE(session->secured());
  // Asked to show a display, or told of a change, it still builds nothing.
  session->show(sideID);
  session->displaysChanged();
  clock->advance(seconds(2));
  EXPECT_FALSE(session->secured());
  EXPECT_TRUE(capture.configs().empty());
  EXPECT_EQ(capture.shareableCalls(), 0);
  EXPECT_TRUE(client.frames().empty());

  client.conn->becomeReady();
  clock->runUntilIdle();
  EXPECT_TRUE(session->secured());
  client.hello();
  EXPECT_EQ(client.messagesOf<msg::Welcome>().size(), 1u);
  EXPECT_EQ(capture.runningCount(), 1);
  client.leave();
  EXPECT_EQ(capture.runningCount(), 0);
}

TEST_F(HostSessionTest, AConnectionThatNeverFinishesItsHandshakeEndsCleanly) {
  Client client(*clock);
  auto session = onMain([&] {
    auto made = HostSession::create(client.conn, "Studio", "host-id",
                                    std::make_shared<Guarded<HostFlags>>(), platform());
    made->start();
    return made;
  });
  bool closed = false;
  session->onClose = [&] { closed = true; };
  clock->runUntilIdle();
  session->abandon();
  clock->runUntilIdle();
  EXPECT_TRUE(client.cancelled());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(session->secured());
}

TEST_F(HostSessionTest, TheDeviceNameIsCleanedBeforeTheOwnerSeesIt) {
  const std::string raw = "\x1b]0;owned\x07Ph\u202Eone\r\n" + std::string(100, 'x');
  auto phone = connectAndGreet(raw);
  EXPECT_EQ(status(), HostController::Status::connected(DeviceName::clean(raw)));
  EXPECT_EQ(status().text, "]0;ownedPhone" + std::string(51, 'x'));
}

TEST_F(HostSessionTest, MultiByteTextJustBelowTheLimitIsPushed) {
  auto phone = connectAndGreet();
  std::string text;
  for (int i = 0; i < 333'333; ++i) text += "é";  // 666,666 bytes
  text += std::string(333'333, 'a');              // 999,999 bytes
  pasteboard.copy(text);
  clock->advance(seconds(0.75));
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), 1u);
  pasteboard.copy(text + "a");
  clock->advance(seconds(0.75));
  EXPECT_EQ(phone->messagesOf<msg::Clipboard>().size(), 1u);
}

TEST_F(HostSessionTest, PointerAndKeysAreInjectedAndButtonsReleasedAtTeardown) {
  auto phone = connectAndGreet();
  phone->send(msg::SelectDisplay{sideID});
  phone->sendFrame(FrameType::pointer, PointerEvent{PointerEvent::Kind::moveTo, 0.5f, 0.5f,
                                                    PointerEvent::Button::left, 0}
                                           .encoded());
  phone->sendFrame(
      FrameType::pointer,
      PointerEvent{PointerEvent::Kind::down, 0, 0, PointerEvent::Button::left, 1}.encoded());
  ASSERT_GE(events->events.size(), 2u);
  // Fractions of the streamed display, which sits right of the main one.
  EXPECT_EQ(events->events[0].type, FakeEventPoster::Event::Type::moved);
  EXPECT_EQ(events->events[0].at, (Point{1920 + 640, 360}));
  EXPECT_EQ(events->events[1].type, FakeEventPoster::Event::Type::button);
  EXPECT_TRUE(events->events[1].down);

  const size_t before = events->events.size();
  phone->send(msg::Text{"a"});
  EXPECT_GT(events->events.size(), before);

  phone->leave();
  auto& last = events->events.back();
  EXPECT_EQ(last.type, FakeEventPoster::Event::Type::button);
  EXPECT_FALSE(last.down);
  EXPECT_EQ(last.button, MouseButton::left);
}

TEST_F(HostSessionTest, CursorTrackingStopsAtTeardown) {
  cursor->location = Point{960, 540};
  Hello h = hello();
  h.localCursor = true;
  auto phone = connectAndGreet(h);
  clock->advance(seconds(0.1));
  EXPECT_GE(phone->count(FrameType::cursor), 1u);
  phone->leave();
  const size_t sent = phone->count(FrameType::cursor);
  cursor->location = Point{10, 10};
  clock->advance(seconds(1));
  EXPECT_EQ(phone->count(FrameType::cursor), sent);
}

TEST_F(HostSessionTest, CommandOnlySessionHasNoStatisticsLine) {
  Hello h = hello("Watch");
  h.commandOnly = true;
  auto watch = connectAndGreet(h);
  clock->advance(seconds(3));
  EXPECT_EQ(activeSession(), nullptr);
  EXPECT_EQ(onMain([&] { return controller->liveStats(); }), "");
}

#ifndef NDEBUG
using HostSessionDeathTest = HostSessionTest;

TEST_F(HostSessionDeathTest, MadeOffTheMainQueueAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(HostSession::create(FakeNetConnection::create(), "Studio", "host-id",
                                   std::make_shared<Guarded<HostFlags>>(), platform()),
               "called off its queue \"main\"");
}
#endif

}  // namespace
}  // namespace zyno::test
