// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11Displays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/AsioQueue.h"
#include "base/Error.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

// Checks what is reported about an X server's monitors, using a private server whose setup the
// tests change with the xrandr program. Lists, bounds and names are asked for again after a
// change, while change notifications arrive through a queue. The tests therefore count
// notifications under a lock and wait for them with a timeout, since xrandr may return before they
// are delivered.
class X11DisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = PrivateXServer::start({1920, 1080});
    displays = X11Displays::create(server->display());
  }
  // Puts the program name and the private server's display in front of the arguments, so that the
  // command never acts on the display of the desktop running the tests. Callers expect 0 for
  // success.
  int xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), {"xrandr", "-d", server->display()});
    std::string out;
    return test::run(args, &out, 20);
  }

  // Declared before the displays, so the fixture lets go of its displays first and the server
  // last.
  std::unique_ptr<PrivateXServer> server;
  std::shared_ptr<Displays> displays;
};

TEST_F(X11DisplaysTest, ListsThePrimaryMonitorWithItsBoundsModeAndName) {
  auto ids = displays->activeDisplayIDs();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], 0u);
  EXPECT_EQ(displays->mainDisplayID(), ids[0]);
  EXPECT_EQ(displays->bounds(ids[0]), (Rect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(displays->modePixelSize(ids[0]), (Size{1920, 1080}));
  // Xvfb's output has no EDID, so the monitor's own name is shown.
  EXPECT_EQ(displays->name(ids[0]), "screen");
  // An ID that is not in the list gets an empty answer from each query, not an exception.
  EXPECT_FALSE(displays->bounds(ids[0] + 12345));
  EXPECT_FALSE(displays->name(ids[0] + 12345));
  EXPECT_FALSE(displays->modePixelSize(ids[0] + 12345));
}

TEST_F(X11DisplaysTest, MonitorWithoutOutputReportsItsOwnSizeAndMainStaysPrimary) {
  DisplayID original = displays->activeDisplayIDs().at(0);
  // The geometry reads width in pixels/millimetres, height in pixels/millimetres, then the offset:
  // 800x600 pixels placed at x = 1920, just right of the first monitor. "none" ties it to no
  // output.
  ASSERT_EQ(xrandr({"--setmonitor", "ZynoSide", "800/200x600/150+1920+0", "none"}), 0);
  auto ids = displays->activeDisplayIDs();
  ASSERT_EQ(ids.size(), 2u);
  // Xvfb starts with no primary output, and lists the monitor with no
  // output first: main is the first monitor that has an output.
  EXPECT_EQ(displays->mainDisplayID(), original);
  ASSERT_EQ(xrandr({"--output", "screen", "--primary"}), 0);
  DisplayID primary = displays->mainDisplayID();
  EXPECT_EQ(primary, original);
  // The list was read before the primary output was set, so this also relies on IDs staying the
  // same across that change.
  auto side = std::find_if(ids.begin(), ids.end(), [&](DisplayID id) { return id != primary; });
  ASSERT_NE(side, ids.end());
  EXPECT_EQ(displays->bounds(*side), (Rect{{1920, 0}, {800, 600}}));
  EXPECT_EQ(displays->modePixelSize(*side), (Size{800, 600}));
  EXPECT_EQ(displays->name(*side), "ZynoSide");
  EXPECT_EQ(displays->name(primary), "screen");
}

// Waits for notifications posted to a real queue.
class ChangeCounter {
 public:
  void bump() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  // The count is a running total, so a notification that came before the wait still satisfies it.
  // Returns false when the timeout passes first.
  bool waitFor(int atLeast, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= atLeast; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST_F(X11DisplaysTest, NotifiesOnSetMonitorDelMonitorAndScreenResize) {
  auto queue = AsioQueue::create("test.displays");
  ChangeCounter changes;
  // Turns false for good as soon as one callback runs off the queue.
  bool onQueue = true;
  auto subscription = displays->observeChanges(*queue, [&] {
    onQueue = onQueue && queue->isCurrent();
    changes.bump();
  });

  ASSERT_EQ(xrandr({"--setmonitor", "ZynoSide", "800/200x600/150+1920+0", "none"}), 0);
  ASSERT_TRUE(changes.waitFor(1, std::chrono::seconds(5))) << "no notification for --setmonitor";
  // One command may raise several notifications, so the next wait asks for one more than the
  // number seen so far, not for a fixed total.
  int afterSet = changes.count();

  ASSERT_EQ(xrandr({"--delmonitor", "ZynoSide"}), 0);
  ASSERT_TRUE(changes.waitFor(afterSet + 1, std::chrono::seconds(5)))
      << "no notification for --delmonitor";
  int afterDel = changes.count();

  ASSERT_EQ(xrandr({"--fb", "2720x1080"}), 0);
  ASSERT_TRUE(changes.waitFor(afterDel + 1, std::chrono::seconds(5))) << "no notification for --fb";
  EXPECT_TRUE(onQueue);

  subscription.reset();
  int settled = changes.count();
  // Made before the second observer exists, so that the deletion below is a change the new
  // observer can see.
  ASSERT_EQ(xrandr({"--setmonitor", "Again", "640/100x480/100+0+0", "none"}), 0);
  // A fresh subscription proves the event arrived; the dropped one stays silent.
  ChangeCounter later;
  auto second = displays->observeChanges(*queue, [&] { later.bump(); });
  ASSERT_EQ(xrandr({"--delmonitor", "Again"}), 0);
  ASSERT_TRUE(later.waitFor(1, std::chrono::seconds(5)));
  // The callbacks refer to counters on this stack, so the queue is shut down while both still
  // exist.
  queue->shutdown();
  EXPECT_EQ(changes.count(), settled);
}

TEST(X11DisplaysOpenTest, ThrowsForADisplayThatDoesNotExist) {
  // Failure to open is reported by throwing, so callers need not test for a null pointer.
  EXPECT_THROW(X11Displays::create(":9876"), Error);
}

}  // namespace
}  // namespace zyno
