// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/KeepAwake.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakePowerManager.h"

namespace zyno {
namespace {

using Kind = PowerManager::Kind;
using test::FakePowerManager;

// Checks how KeepAwake turns two on/off requests into power assertions, using a fake power manager
// that records what is created, released and still held. setAvailable drives the slot against
// system sleep and setViewing the one against display sleep, and repeating a request changes
// nothing. The power manager is declared before the KeepAwake object in each test because
// destruction still releases through it.
TEST(KeepAwakeTest, RepeatedEqualCallsHoldOneAssertionAndReleaseOnce) {
  FakePowerManager power;
  auto awake = KeepAwake::create(power);
  awake->setAvailable(false);
  EXPECT_TRUE(power.released.empty()) << "releasing with none held makes no call";

  awake->setAvailable(true);
  awake->setAvailable(true);
  ASSERT_EQ(power.created.size(), 1u);
  EXPECT_EQ(power.created[0],
            (FakePowerManager::Held{Kind::preventIdleSystemSleep,
                                    "Zyno Vivador keeps this computer available for your "
                                    "iPhone and iPad"}));
  EXPECT_NE(awake->systemAssertion(), 0u);

  awake->setAvailable(false);
  awake->setAvailable(false);
  EXPECT_EQ(power.released.size(), 1u);
  EXPECT_EQ(awake->systemAssertion(), 0u);
  EXPECT_TRUE(power.held.empty());
}

TEST(KeepAwakeTest, TheTwoSlotsAreIndependent) {
  FakePowerManager power;
  auto awake = KeepAwake::create(power);
  awake->setAvailable(true);
  // The display assertion is created second, so it is the one found at created[1].
  awake->setViewing(true);
  ASSERT_EQ(power.created.size(), 2u);
  EXPECT_EQ(power.created[1],
            (FakePowerManager::Held{Kind::preventIdleDisplaySleep,
                                    "A device is viewing this computer with Zyno Vivador"}));

  // The setting turned off while a device views: only the system slot goes.
  awake->setAvailable(false);
  EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 0);
  EXPECT_EQ(power.heldCount(Kind::preventIdleDisplaySleep), 1);

  // A second device taking over asks again: nothing new, nothing released.
  awake->setViewing(true);
  EXPECT_EQ(power.created.size(), 2u);
  EXPECT_EQ(power.released.size(), 1u);

  awake->setViewing(false);
  EXPECT_TRUE(power.held.empty());
}

TEST(KeepAwakeTest, DestructionReleasesWhatIsHeld) {
  FakePowerManager power;
  {
    // The inner scope ends this object while the fake lives on, so the releases made by its
    // destruction can be counted.
    auto awake = KeepAwake::create(power);
    awake->setAvailable(true);
    awake->setViewing(true);
  }
  EXPECT_TRUE(power.held.empty());
  EXPECT_EQ(power.released.size(), 2u);
}

TEST(KeepAwakeTest, AFailedCreateLeavesTheSlotEmptySoTheNextCallRetries) {
  FakePowerManager power;
  auto awake = KeepAwake::create(power);
  power.createFails = true;
  awake->setAvailable(true);
  EXPECT_EQ(awake->systemAssertion(), 0u);
  // The failed create gave no assertion, so turning the setting off must not release one.
  awake->setAvailable(false);
  EXPECT_TRUE(power.released.empty());
  power.createFails = false;
  // The slot was left empty, so this call asks the power manager again and, now that creating
  // works, ends up holding one assertion.
  awake->setAvailable(true);
  EXPECT_EQ(power.heldCount(Kind::preventIdleSystemSleep), 1);
}

}  // namespace
}  // namespace zyno
