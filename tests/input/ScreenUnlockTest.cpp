// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/ManualQueue.h"
#include "input/InputInjector.h"
#include "input/ScreenLock.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeEventPoster.h"
#include "tests/fakes/FakePowerManager.h"
#include "tests/fakes/FakeSessionLock.h"

namespace zyno {
namespace {

using test::FakeEventPoster;
using Event = FakeEventPoster::Event;
using std::chrono::milliseconds;

struct Timed {
  Duration at;  // since the unlock began
  Event event;
};

struct ScreenUnlockTest : ::testing::Test {
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  ManualQueue queue{clock, "zyno.net"};
  ManualQueue main{clock, "main"};
  ManualQueue taskQueue{clock, "tasks"};
  ManualTaskPool tasks{taskQueue};
  test::FakeDisplays displays{{{1, Rect{{0, 0}, {1920, 1080}}, {}, {}}}};
  test::FakeSessionLock lock;
  test::FakePowerManager power;
  std::shared_ptr<FakeEventPoster> poster = std::make_shared<FakeEventPoster>();
  std::vector<Timed> events;
  std::vector<std::pair<Duration, bool>> results;
  TimePoint began;

  ScreenUnlockTest() {
    lock.locked = true;
    poster->onEvent = [this](const Event& e) {
      EXPECT_TRUE(queue.isCurrent());
      events.push_back({clock->now() - began, e});
    };
  }

  // Starts an unlock as the session does: on its queue. False when refused.
  bool unlock(std::string password) {
    began = clock->now();
    return queue.runAsTask([&] {
      return ScreenLock::unlock(
          std::move(password), InputInjector::create(poster, displays, queue), queue,
          [this](bool unlocked) {
            EXPECT_TRUE(queue.isCurrent());
            results.emplace_back(clock->now() - began, unlocked);
          },
          ScreenLock::UnlockServices{lock, power, main, tasks});
    });
  }

  static std::vector<Timed> keyPair(Duration at, uint16_t code,
                                    ModifierKeys modifiers = ModifierKeys::none) {
    return {{at, FakeEventPoster::keyEvent(code, true, modifiers)},
            {at, FakeEventPoster::keyEvent(code, false, modifiers)}};
  }
};

void expectTimeline(const std::vector<Timed>& actual, const std::vector<Timed>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].at, expected[i].at) << "event " << i;
    EXPECT_EQ(actual[i].event, expected[i].event) << "event " << i;
  }
}

TEST_F(ScreenUnlockTest, WakesPressesEscapeTypesKeyByKeyThenReturnAndChecks) {
  unlock("aB!é");
  EXPECT_TRUE(events.empty()) << "returns at once";
  clock->advance(seconds(10));

  EXPECT_EQ(power.activities, std::vector<std::string>{"Zyno Vivador"});
  const Duration typing = seconds(1.1);
  const Duration gap = milliseconds(12);
  std::vector<Timed> expected;
  auto add = [&](std::vector<Timed> more) {
    expected.insert(expected.end(), more.begin(), more.end());
  };
  add(keyPair(seconds(0.6), 53));
  add(keyPair(typing, 0));
  add(keyPair(typing + gap, 11, ModifierKeys::shift));
  add(keyPair(typing + 2 * gap, 18, ModifierKeys::shift));
  add({{typing + 3 * gap, FakeEventPoster::textEvent(u"é")}});  // not on a US key
  add(keyPair(typing + 4 * gap, 36));
  expectTimeline(events, expected);
  // About 3.1 seconds plus 12 ms per character; still locked: failed.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, seconds(3.1) + 4 * gap);
  EXPECT_FALSE(results[0].second);
}

TEST_F(ScreenUnlockTest, TheLockIsReadBeforeEveryKeyAndNeverOnTheSessionQueue) {
  // Each read is a bus round trip that would hold up every client.
  int reads = 0, readsOnQueue = 0;
  lock.onRead = [&] {
    ++reads;
    readsOnQueue += queue.isCurrent();
  };
  unlock("abc");
  clock->advance(seconds(10));
  // Before Escape, each of the three characters, Return, and at the end.
  EXPECT_EQ(reads, 6);
  EXPECT_EQ(readsOnQueue, 0);
}

TEST_F(ScreenUnlockTest, ReportsUnlockedWhenTheRightPasswordOpensTheScreen) {
  poster->onEvent = [this](const Event& e) {
    if (e.type == Event::Type::key && e.keyCode == 36 && !e.down) lock.locked = false;
  };
  unlock("pw");
  clock->advance(seconds(10));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, seconds(3.1) + 2 * milliseconds(12));
  EXPECT_TRUE(results[0].second);
}

TEST_F(ScreenUnlockTest, EmptyPasswordStillPressesEscapeAndReturn) {
  unlock("");
  clock->advance(seconds(10));
  std::vector<Timed> expected = keyPair(seconds(0.6), 53);
  for (auto& t : keyPair(seconds(1.1), 36)) expected.push_back(t);
  expectTimeline(events, expected);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, seconds(3.1));
}

TEST_F(ScreenUnlockTest, NothingIsTypedIntoAScreenUnlockedMeanwhile) {
  unlock("secret");
  clock->advance(seconds(0.8));  // Escape has been pressed
  lock.locked = false;           // someone at the computer unlocked it
  clock->advance(seconds(10));
  expectTimeline(events, keyPair(seconds(0.6), 53));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, seconds(3.1));
  EXPECT_TRUE(results[0].second);
}

TEST_F(ScreenUnlockTest, TypingStopsTheMomentTheScreenIsUnlockedMidWay) {
  const Duration typing = seconds(1.1);
  const Duration gap = milliseconds(12);
  struct Case {
    const char* name;
    int unlockAfterKeys;  // key releases of the password before the unlock
    size_t typedKeys;
  };
  const Case cases[] = {
      {"after the first character", 1, 1},
      {"after the last character, before Return", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    results.clear();
    lock.locked = true;
    int released = 0;
    poster->onEvent = [&](const Event& e) {
      events.push_back({clock->now() - began, e});
      // Escape is not part of the password.
      if (e.type == Event::Type::key && !e.down && e.keyCode != 53 &&
          ++released == c.unlockAfterKeys) {
        lock.locked = false;
      }
    };
    unlock("abc");
    clock->advance(seconds(10));
    std::vector<Timed> expected = keyPair(seconds(0.6), 53);
    const uint16_t codes[] = {0, 11, 8};
    for (size_t i = 0; i < c.typedKeys; ++i) {
      for (auto& t : keyPair(typing + static_cast<int>(i) * gap, codes[i])) expected.push_back(t);
    }
    expectTimeline(events, expected);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].second);
  }
}

TEST_F(ScreenUnlockTest, ControlCharactersInThePasswordAreNotTyped) {
  unlock("a\nb\r\x7f\tc\xC2\x85");
  clock->advance(seconds(10));
  const Duration typing = seconds(1.1);
  const Duration gap = milliseconds(12);
  std::vector<Timed> expected = keyPair(seconds(0.6), 53);
  const uint16_t codes[] = {0, 11, 8};
  for (int i = 0; i < 3; ++i) {
    for (auto& t : keyPair(typing + i * gap, codes[i])) expected.push_back(t);
  }
  // The only Return is the one that submits.
  for (auto& t : keyPair(typing + 3 * gap, 36)) expected.push_back(t);
  expectTimeline(events, expected);
}

TEST_F(ScreenUnlockTest, ACharacterWithAControlCodePointAnywhereIsNotTyped) {
  // A Tab and an Escape, each joined to a letter by a zero-width joiner.
  unlock(
      "a\u200D\tb\u200D\x1b"
      "c");
  clock->advance(seconds(10));
  std::vector<Timed> expected = keyPair(seconds(0.6), 53);
  for (auto& t : keyPair(seconds(1.1), 8)) expected.push_back(t);
  for (auto& t : keyPair(seconds(1.1) + milliseconds(12), 36)) expected.push_back(t);
  expectTimeline(events, expected);
}

TEST_F(ScreenUnlockTest, EscapeIsNotPressedOnceTheScreenIsUnlocked) {
  unlock("secret");
  clock->advance(seconds(0.3));
  lock.locked = false;  // someone at the computer unlocked it before Escape
  clock->advance(seconds(10));
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].second);
}

TEST(ScreenUnlockLimitsTest, PasswordsFitByBytesFirstThenCharacters) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string fiveBytes = "e\u0301\u0301";  // one character
  struct Case {
    const char* name;
    std::string password;
    bool fits;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"1,024 characters", std::string(1024, 'a'), true},
      {"1,025 characters", std::string(1025, 'a'), false},
      {"4,000 bytes in 800 characters", repeat(fiveBytes, 800), true},
      {"5,000 bytes in 1,000 characters", repeat(fiveBytes, 1000), false},
      {"32 MiB", std::string(32u << 20, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScreenLock::passwordFits(c.password), c.fits);
  }
}

TEST_F(ScreenUnlockTest, AnOversizedPasswordIsRefusedAndNothingIsTyped) {
  EXPECT_FALSE(unlock(std::string(4097, 'a')));
  EXPECT_FALSE(unlock(std::string(1025, 'a')));
  clock->advance(seconds(10));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(power.activities.empty());
}

TEST_F(ScreenUnlockTest, ASecondUnlockWhileOneRunsIsRefusedAndTheNextOneAfterStarts) {
  EXPECT_TRUE(unlock("a"));
  clock->advance(seconds(1));
  EXPECT_FALSE(unlock("b")) << "its characters would mix with the first's";
  clock->advance(seconds(10));
  ASSERT_EQ(results.size(), 1u);
  std::vector<Timed> firstOnly = keyPair(seconds(0.6), 53);
  for (auto& t : keyPair(seconds(1.1), 0)) firstOnly.push_back(t);
  for (auto& t : keyPair(seconds(1.1) + milliseconds(12), 36)) firstOnly.push_back(t);
  // `began` moved with the refused call: compare the events only.
  ASSERT_EQ(events.size(), firstOnly.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].event, firstOnly[i].event);
  EXPECT_TRUE(unlock("c"));
  clock->advance(seconds(10));
  EXPECT_EQ(results.size(), 2u);
}

TEST_F(ScreenUnlockTest, RunsToTheEndWhenTheCallerGoesAway) {
  // The injector is held by the unlock itself; the session may be gone.
  bool called = false;
  queue.runAsTask([&] {
    return ScreenLock::unlock(
        "x", InputInjector::create(poster, displays, queue), queue, [&](bool) { called = true; },
        ScreenLock::UnlockServices{lock, power, main, tasks});
  });
  clock->advance(seconds(10));
  EXPECT_TRUE(called);
  EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace zyno
