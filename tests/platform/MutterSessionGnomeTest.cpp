// SPDX-License-Identifier: GPL-3.0-or-later
// GNOME's direct session on the real gnome-shell: granted with no dialog on
// the screen, frames from the shell's stream, and the top bar's sharing
// indicator there exactly while the session is open.
// Pictures go to build/test-artifacts/gnome/.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/AsioQueue.h"
#include "platform/linux/mutter/MutterSession.h"
#include "platform/linux/portal/PortalDisplays.h"
#include "platform/linux/portal/PortalScreenCapture.h"
#include "tests/platform/MediaTestSupport.h"
#include "tests/support/HeadlessGnome.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

std::filesystem::path artifact(const std::string& name) {
  return test::sourceDir() / "build" / "test-artifacts" / "gnome" / name;
}

// The pixels of the top bar's right end that differ between two pictures:
// where the shell's sharing indicator is drawn. Their bounds.
struct Marks {
  int count = 0;
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Marks topBarDifference(const RgbaImage& a, const RgbaImage& b) {
  Marks m;
  for (int y = 0; y < 32; ++y) {
    for (int x = a.width - 200; x < a.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * a.width + x) * 4;
      for (int k = 0; k < 3; ++k) {
        if (std::abs(a.pixels[i + k] - b.pixels[i + k]) > 24) {
          ++m.count;
          m.left = std::min(m.left, x);
          m.right = std::max(m.right, x);
          m.top = std::min(m.top, y);
          m.bottom = std::max(m.bottom, y);
          break;
        }
      }
    }
  }
  return m;
}

class MutterSessionGnomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::HeadlessGnome::Options options;
    options.xwayland = false;
    gnome = std::make_unique<test::HeadlessGnome>(options);
    queue = AsioQueue::create("zyno.test");
    session = MutterSession::create(gnome->sessionBus(), gnome->pipewire().socket());
    token = session->observe(*queue, [this](const PortalState& s) { states.push(s); });
  }
  void TearDown() override {
    token.reset();
    session.reset();
    if (queue) queue->shutdown();
    gnome.reset();
  }

  std::optional<PortalState> waitFor(PortalPhase phase, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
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
  // Screenshots until the top bar shows the indicator (or no longer does),
  // against `before`; the last difference.
  Marks waitForIndicator(const RgbaImage& before, bool shown, const std::string& name) {
    Marks marks;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      auto now = gnome->screenshot(artifact(name));
      if (now) marks = topBarDifference(before, *now);
      if ((marks.count > 20) == shown) break;
      std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return marks;
  }

  std::unique_ptr<test::HeadlessGnome> gnome;
  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<MutterSession> session;
  test::Inbox<PortalState> states;
  ObserverToken token;
};

// Our own stop is the last viewer leaving; the stop in the top bar is the
// person's, and reads as a refusal.
TEST_F(MutterSessionGnomeTest, TheShellGrantsItWithNoDialogAndItsIndicatorTellsTheTruth) {
  ASSERT_TRUE(MutterSession::probe(gnome->sessionBus()).usable);
  auto before = gnome->screenshot(artifact("direct-before.png"));
  ASSERT_TRUE(before) << gnome->log();

  session->start();
  auto granted = waitFor(PortalPhase::granted, 0);
  ASSERT_TRUE(granted) << gnome->log();
  ASSERT_EQ(granted->streams.size(), 1u);
  EXPECT_EQ(granted->streams[0].width, gnome->width());
  test::Inbox<bool> frames;
  auto capture = PortalScreenCapture::create(session, nullptr);
  CaptureConfig c;
  c.displayID = PortalDisplays::list(*granted).at(0).id;
  c.width = 320;
  c.height = 180;
  auto stream = capture->createStream(
      c, *queue, [&](FrameRef) { frames.push(true); }, [](std::optional<Error>) {});
  stream->start();
  EXPECT_TRUE(frames.waitFor(1, 10s)) << gnome->log();
  EXPECT_GT(waitForIndicator(*before, true, "direct-during.png").count, 20)
      << "no sharing indicator in the top bar";

  stream->stop();
  size_t from = states.size();
  session->stop();
  EXPECT_TRUE(waitFor(PortalPhase::idle, from));
  // The shell hides its indicator a few seconds after the last session.
  EXPECT_LE(waitForIndicator(*before, false, "direct-after.png").count, 20)
      << "the indicator stayed after the stop";

  from = states.size();
  session->start();
  ASSERT_TRUE(waitFor(PortalPhase::granted, from));
  const Marks indicator = waitForIndicator(*before, true, "direct-again.png");
  ASSERT_GT(indicator.count, 20);
  // The indicator is the screen-sharing icon and, at its right, its stop
  // button.
  from = states.size();
  auto person = gnome->input();
  try {
    person->click(indicator.right - 22, (indicator.top + indicator.bottom) / 2.0);
  } catch (const std::runtime_error&) {
    // The shell stops every sharing session, the test's own input among
    // them, so the end of the click finds that one gone.
  }
  auto refused = waitFor(PortalPhase::refused, from);
  ASSERT_TRUE(refused) << "the top bar's stop did not end the session; see direct-again.png";
  EXPECT_EQ(refused->refusal, PortalRefusal::cancelled);
}

}  // namespace
}  // namespace zyno
