// SPDX-License-Identifier: GPL-3.0-or-later
// The streamer on real threads: an Asio capture queue, starts and stops from
// several threads at once, and frames, key-frame requests and statistics
// reads racing them. Run under TSan as well.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"
#include "media/ScreenStreamer.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeScreenCapture.h"
#include "tests/fakes/FakeVideoEncoder.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

TEST(ScreenStreamerThreadsTest, ConcurrentStartsAndStopsNeverLeaveTwoCaptures) {
  auto queue = AsioQueue::create("zyno.capture");
  test::FakeScreenCapture capture({{1, 640, 360}, {2, 1280, 720}});
  test::FakeVideoEncoderFactory encoders;
  encoders.setSampleBytes(64);
  test::FakeDisplays displays(
      {{1, {{0, 0}, {640, 360}}, {}, {}}, {2, {{640, 0}, {1280, 720}}, {}, {}}});
  auto streamer = ScreenStreamer::create(capture, encoders, displays, *queue);
  std::atomic<int> frames{0};
  std::atomic<int> configs{0};
  std::atomic<bool> backedUp{false};
  streamer->onFrame = [&](Bytes) { frames++; };
  streamer->onConfig = [&](Bytes, bool) { configs++; };
  streamer->isBackedUp = [&](int64_t) { return backedUp.load(); };

  std::atomic<bool> done{false};
  int64_t counted = 0;  // the traffic thread's, read after it joined
  std::thread traffic([&] {
    while (!done) {
      capture.pushFrame(test::makeTestFrame(16, 16));
      streamer->requestKeyframe();
      streamer->resumeSending();
      counted += streamer->takeStatistics().framesSent;
      (void)streamer->displayID();
      (void)streamer->outputSize();
      backedUp = !backedUp;
      std::this_thread::sleep_for(50us);
    }
  });

  for (int round = 0; round < 200; ++round) {
    std::vector<std::thread> threads;
    threads.emplace_back([&] { streamer->start(1, {}); });
    threads.emplace_back([&] { streamer->start(2, {640, 30, 4}); });
    const bool withStop = round % 3 == 0;
    if (withStop) threads.emplace_back([&] { streamer->stop(); });
    for (auto& t : threads) t.join();
    const int running = capture.runningCount();
    if (withStop) {
      EXPECT_LE(running, 1) << "round " << round;
    } else {
      EXPECT_EQ(running, 1) << "round " << round;
    }
    EXPECT_LE(encoders.liveCount(), 1) << "round " << round;
    EXPECT_EQ(encoders.liveCount() == 1, running == 1) << "round " << round;
  }
  done = true;
  traffic.join();
  streamer->start(2, {});
  EXPECT_EQ(capture.runningCount(), 1);
  streamer->stop();
  EXPECT_EQ(capture.runningCount(), 0);
  EXPECT_EQ(encoders.liveCount(), 0);
  EXPECT_GT(frames.load(), 0);
  EXPECT_GT(configs.load(), 0);
  // Statistics read while frames raced in lose none and invent none: every
  // frame handed out was counted exactly once across all the reads.
  counted += streamer->takeStatistics().framesSent;
  EXPECT_EQ(counted, frames.load());
  streamer.reset();
  queue->shutdown();
}

}  // namespace
}  // namespace zyno
