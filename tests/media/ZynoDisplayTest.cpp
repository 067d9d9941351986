// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/ZynoDisplay.h"

#include <gtest/gtest.h>

#include "tests/fakes/FakeVirtualDisplays.h"

namespace zyno::test {
namespace {

using Calls = std::vector<std::string>;

TEST(ZynoDisplayTest, StartMakesOneDisplayOfOurNameAndModesAndKeepsIt) {
  FakeVirtualDisplays platform;
  auto display = ZynoDisplay::create(platform);
  EXPECT_FALSE(display->displayID());

  ASSERT_TRUE(display->start());
  auto id = display->displayID();
  ASSERT_TRUE(id);
  EXPECT_EQ(platform.lastModes,
            (std::vector<VirtualDisplayMode>{{1440, 900, 60}, {1680, 1050, 60}, {1280, 800, 60}}));
  // A second start finds it there and changes nothing.
  EXPECT_TRUE(display->start());
  EXPECT_EQ(display->displayID(), id);
  // The one entry covers both starts: a second create would show up here even if it returned the
  // same id. The size in it is that of the first mode.
  EXPECT_EQ(platform.calls, (Calls{"create Zyno Vivador Display 1440x900"}));
  EXPECT_EQ(platform.liveCount(), 1);

  display->remove();
  EXPECT_FALSE(display->displayID());
  EXPECT_EQ(platform.liveCount(), 0);
  display->remove();  // nothing left to remove
  // One create and one removal; the second remove() must not reach the platform.
  EXPECT_EQ(platform.calls.size(), 2u);
}

TEST(ZynoDisplayTest, AFailedStartLeavesNoDisplayAndALaterOneCanSucceed) {
  FakeVirtualDisplays platform;
  platform.failCreates = true;
  auto display = ZynoDisplay::create(platform);
  EXPECT_FALSE(display->start());
  EXPECT_FALSE(display->displayID());
  EXPECT_EQ(platform.liveCount(), 0);

  // The same object is started again, so a failed start must not leave state behind that makes the
  // next one give up or report a display it lacks.
  platform.failCreates = false;
  EXPECT_TRUE(display->start());
  EXPECT_TRUE(display->displayID());
}

TEST(ZynoDisplayTest, ADisplayRemovedByOthersIsGoneAndTheNextStartMakesANewOne) {
  FakeVirtualDisplays platform;
  auto display = ZynoDisplay::create(platform);
  ASSERT_TRUE(display->start());
  auto first = display->displayID();

  // The display ends without remove() being called, so the object has to notice the loss itself
  // and stop reporting the old id.
  platform.terminateAll();
  EXPECT_FALSE(display->displayID());
  // The old handle was let go, so what it changed is undone.
  EXPECT_EQ(platform.liveCount(), 0);

  ASSERT_TRUE(display->start());
  EXPECT_NE(display->displayID(), first);
  EXPECT_EQ(platform.liveCount(), 1);
}

TEST(ZynoDisplayTest, RemovesLeftoversOfItsNameOnlyAndItsDisplayWhenDestroyed) {
  FakeVirtualDisplays platform;
  // One leftover carries the name that start() creates under and one does not, so clearing by
  // anything broader than the name would fail here.
  platform.leftovers = {"Zyno Vivador Display", "Someone Else"};
  auto display = ZynoDisplay::create(platform);
  display->removeLeftovers();
  EXPECT_EQ(platform.leftovers, (std::vector<std::string>{"Someone Else"}));

  ASSERT_TRUE(display->start());
  // No remove() comes first: destruction alone has to take the display away.
  display.reset();
  EXPECT_EQ(platform.liveCount(), 0);
}

}  // namespace
}  // namespace zyno::test
