// SPDX-License-Identifier: GPL-3.0-or-later
// The controller and its sessions on real threads, as they run in the host:
// main, "zyno.net" and "zyno.capture" queues of their own and a thread pool
// for stream starts. Frames, acknowledgements and captured pictures arrive
// from other threads at once. Built to be run under TSan; it asserts the end
// states, never timings.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "base/AsioQueue.h"
#include "host/HostController.h"
#include "host/HostSession.h"
#include "tests/fakes/FakeCursorSource.h"
#include "tests/fakes/FakeDefaultsStore.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeEventPoster.h"
#include "tests/fakes/FakeInterfaces.h"
#include "tests/fakes/FakeLoginItem.h"
#include "tests/fakes/FakeNetConnection.h"
#include "tests/fakes/FakeNetListener.h"
#include "tests/fakes/FakePasteboard.h"
#include "tests/fakes/FakePowerManager.h"
#include "tests/fakes/FakePrivacyAccess.h"
#include "tests/fakes/FakeScreenCapture.h"
#include "tests/fakes/FakeSecretStore.h"
#include "tests/fakes/FakeServiceAdvertiser.h"
#include "tests/fakes/FakeSessionLock.h"
#include "tests/fakes/FakeSystemInfo.h"
#include "tests/fakes/FakeVideoEncoder.h"
#include "tests/fakes/FakeVirtualDisplays.h"
#include "tests/fakes/FakeWakeSignals.h"

namespace zyno::test {
namespace {

using Status = HostController::Status;

Bytes frameBytes(FrameType type, ByteView payload) {
  Bytes frame{static_cast<uint8_t>(type)};
  appendBE(frame, static_cast<uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Video frames the host has handed to `conn` so far (one frame per send).
size_t videoFramesSent(const FakeNetConnection& conn) {
  size_t n = 0;
  for (const Bytes& send : conn.sent()) {
    n += !send.empty() && send[0] == static_cast<uint8_t>(FrameType::videoFrame);
  }
  return n;
}

Bytes helloFrame(const std::string& device) {
  Hello h;
  h.deviceName = device;
  h.acknowledgesVideo = true;
  return frameBytes(FrameType::control, ControlMessage(msg::Hello{h}).encode());
}

struct HostThreadsTest : ::testing::Test {
  std::shared_ptr<AsioQueue> mainQueue = AsioQueue::create("main");
  std::shared_ptr<AsioQueue> netQueue = AsioQueue::create("zyno.net");
  std::shared_ptr<AsioQueue> captureQueue = AsioQueue::create("zyno.capture");
  std::shared_ptr<ThreadTaskPool> tasks = std::make_shared<ThreadTaskPool>(4);

  FakeDefaultsStore defaults;
  FakeSecretStore secrets;
  FakeLoginItem loginItem;
  FakeSystemInfo systemInfo{"Studio"};
  FakeInterfaces interfaces;
  FakePowerManager power;
  FakeSessionLock sessionLock;
  FakePrivacyAccess privacy;
  FakePasteboard pasteboard;
  FakeNetListenerFactory listeners{netQueue};
  FakeServiceAdvertiser advertiser;
  FakeDisplays displays{{{1, Rect{{0, 0}, {1920, 1080}}, Size{1920, 1080}, "Built-in"}}};
  FakeScreenCapture capture{{{1, 1920, 1080}}};
  FakeVideoEncoderFactory encoders;
  std::shared_ptr<FakeEventPoster> events = std::make_shared<FakeEventPoster>();
  std::shared_ptr<FakeCursorSource> cursor = std::make_shared<FakeCursorSource>();
  FakeVirtualDisplays virtualDisplays;
  FakeWakeSignals wakeSignals;

  std::shared_ptr<HostController> controller;

  template <typename F>
  auto onMain(F&& f) {
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    mainQueue->post([&task] { task(); });
    return result.get();
  }

  // Polls `condition` (run on the main queue) until it holds, for at most 20 s.
  template <typename F>
  bool eventually(F condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (onMain(condition)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  HostThreadsTest() {
    interfaces.set({FakeInterfaces::ipv4("eth0", "192.168.1.20")});
    HostPlatform platform{mainQueue,       netQueue,   captureQueue, tasks,      defaults,
                          secrets,         loginItem,  systemInfo,   interfaces, power,
                          sessionLock,     privacy,    pasteboard,   listeners,  advertiser,
                          displays,        capture,    encoders,     events,     cursor,
                          virtualDisplays, wakeSignals};
    controller = onMain([&] { return HostController::create(platform); });
  }

  ~HostThreadsTest() override {
    onMain([&] {
      controller.reset();
      return true;
    });
    // Let the last stop tasks finish before the queues go.
    tasks.reset();
    captureQueue->shutdown();
    netQueue->shutdown();
    mainQueue->shutdown();
  }

  std::shared_ptr<FakeNetConnection> connect() {
    auto conn = FakeNetConnection::create();
    conn->setAutoCompleteSends(true);
    EXPECT_TRUE(eventually([&] {
      return listeners.last() && listeners.last()->state() == NetListener::State::ready;
    }));
    listeners.last()->accept(conn);
    EXPECT_TRUE(eventually([&] { return conn->startCalls() == 1; }));
    conn->becomeReady();
    return conn;
  }
};

TEST_F(HostThreadsTest, FramesAndAcknowledgementsFromManyThreads) {
  auto conn = connect();
  conn->feed(helloFrame("Phone"));
  ASSERT_TRUE(eventually([&] { return capture.runningCount() == 1; }));

  std::atomic<bool> stop{false};
  std::thread pictures([&] {
    while (!stop) {
      capture.pushFrame(makeTestFrame());
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // The client acknowledges what it has received in rounds, slower than the
  // pictures come, so the window fills between rounds; it notes the most
  // frames it ever had unacknowledged. The host's own count is at least that,
  // so a host that overran its window shows here.
  size_t acked = 0;
  size_t mostUnacknowledged = 0;
  std::thread acks([&] {
    const Bytes ack = frameBytes(FrameType::videoAck, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (acked < 100 && std::chrono::steady_clock::now() < deadline) {
      const size_t received = videoFramesSent(*conn);
      mostUnacknowledged = std::max(mostUnacknowledged, received - acked);
      for (; acked < received; ++acked) conn->feed(ack);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread pings([&] {
    for (int i = 0; i < 100; ++i) {
      conn->feed(frameBytes(FrameType::control, ControlMessage(msg::Ping{double(i)}).encode()));
    }
  });
  acks.join();
  pings.join();
  stop = true;
  pictures.join();

  // Frames kept flowing as acknowledgements reopened the window, and the
  // window held.
  EXPECT_GE(acked, 100u);
  EXPECT_LE(mostUnacknowledged, static_cast<size_t>(HostSession::ackWindow));
  EXPECT_TRUE(onMain([&] { return controller->status() == Status::connected("Phone"); }));

  conn->endInput();
  EXPECT_TRUE(eventually([&] { return controller->status() == Status::ready(); }));
  EXPECT_TRUE(eventually([&] { return capture.runningCount() == 0; }));
}

TEST_F(HostThreadsTest, TakeOversBackToBackLeaveOneCaptureRunning) {
  std::vector<std::shared_ptr<FakeNetConnection>> conns;
  for (int i = 0; i < 5; ++i) {
    conns.push_back(connect());
    conns.back()->feed(helloFrame("Device " + std::to_string(i)));
  }
  EXPECT_TRUE(eventually([&] { return controller->status() == Status::connected("Device 4"); }));
  // Every displaced session ends and stops its capture; the last one streams.
  EXPECT_TRUE(eventually([&] { return controller->pendingCount() == 0; }));
  EXPECT_TRUE(eventually([&] { return capture.runningCount() == 1; }));
  for (int i = 0; i < 4; ++i) EXPECT_GT(conns[i]->cancelCalls(), 0);

  conns.back()->endInput();
  EXPECT_TRUE(eventually([&] { return controller->status() == Status::ready(); }));
  EXPECT_TRUE(eventually([&] { return capture.runningCount() == 0; }));
}

}  // namespace
}  // namespace zyno::test
