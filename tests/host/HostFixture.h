// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole host on the fake platform: three manual queues on one virtual
// clock (main, "zyno.net", "zyno.capture"), stream tasks on the capture queue,
// and a client helper that plays one connection frame by frame.
//
// The controller and the session check (in debug builds) that they are called
// on their queue, so the test body calls the controller through onMain().

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/ManualQueue.h"
#include "host/HostController.h"
#include "host/HostSession.h"
#include "protocol/ControlMessage.h"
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

struct Frame {
  FrameType type;
  Bytes payload;
};

// One client connection, seen from the client's side.
class Client {
 public:
  explicit Client(VirtualClock& clock) : clock_(clock), conn(FakeNetConnection::create()) {
    conn->setAutoCompleteSends(true);
  }

  void sendFrame(FrameType type, ByteView payload) {
    Bytes frame{static_cast<uint8_t>(type)};
    appendBE(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    conn->feed(frame);
    clock_.runUntilIdle();
  }
  void send(const ControlMessage& message) { sendFrame(FrameType::control, message.encode()); }
  void hello(Hello h) { send(msg::Hello{std::move(h)}); }
  void hello(std::string device = "Phone") {
    Hello h;
    h.deviceName = std::move(device);
    hello(h);
  }
  void ack() { sendFrame(FrameType::videoAck, {}); }
  // The client goes away.
  void leave() {
    conn->endInput();
    clock_.runUntilIdle();
  }

  // Every frame the host sent, in order (the connection sends one frame per
  // send). Parsed and decoded once, as they arrive.
  const std::vector<Frame>& frames() const {
    std::vector<Bytes> sends = conn->sent();
    for (; parsedSends_ < sends.size(); ++parsedSends_) {
      const Bytes& all = sends[parsedSends_];
      size_t at = 0;
      while (at + 5 <= all.size()) {
        auto type = static_cast<FrameType>(all[at]);
        uint32_t length = readBE<uint32_t>(all, at + 1);
        Frame frame{type, Bytes(all.begin() + at + 5, all.begin() + at + 5 + length)};
        if (type == FrameType::control) messages_.push_back(ControlMessage::decode(frame.payload));
        frames_.push_back(std::move(frame));
        at += 5 + length;
      }
    }
    return frames_;
  }
  size_t count(FrameType type) const {
    size_t n = 0;
    for (auto& f : frames()) n += f.type == type;
    return n;
  }
  const std::vector<ControlMessage>& messages() const {
    frames();
    return messages_;
  }
  template <typename T>
  std::vector<T> messagesOf() const {
    std::vector<T> out;
    for (auto& m : messages()) {
      if (auto p = m.get<T>()) out.push_back(*p);
    }
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (auto& n : messagesOf<msg::Notice>()) out.push_back(n.value);
    return out;
  }
  bool cancelled() const { return conn->cancelCalls() > 0; }

 private:
  VirtualClock& clock_;
  mutable size_t parsedSends_ = 0;
  mutable std::vector<Frame> frames_;
  mutable std::vector<ControlMessage> messages_;

 public:
  std::shared_ptr<FakeNetConnection> conn;
};

struct HostFixture : ::testing::Test {
  static constexpr DisplayID mainID = 1;
  static constexpr DisplayID sideID = 2;

  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  std::shared_ptr<ManualQueue> mainQueue = std::make_shared<ManualQueue>(clock, "main");
  std::shared_ptr<ManualQueue> netQueue = std::make_shared<ManualQueue>(clock, "zyno.net");
  std::shared_ptr<ManualQueue> captureQueue = std::make_shared<ManualQueue>(clock, "zyno.capture");
  std::shared_ptr<ManualTaskPool> tasks = std::make_shared<ManualTaskPool>(*captureQueue);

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
  FakeDisplays displays{{{mainID, Rect{{0, 0}, {1920, 1080}}, Size{1920, 1080}, "Built-in"},
                         {sideID, Rect{{1920, 0}, {1280, 720}}, Size{1280, 720}, "Side"}}};
  FakeScreenCapture capture{{{mainID, 1920, 1080}, {sideID, 1280, 720}}};
  FakeVideoEncoderFactory encoders;
  std::shared_ptr<FakeEventPoster> events = std::make_shared<FakeEventPoster>();
  std::shared_ptr<FakeCursorSource> cursor = std::make_shared<FakeCursorSource>();
  FakeVirtualDisplays virtualDisplays{&displays, &capture};
  FakeWakeSignals wakeSignals;

  std::vector<std::string> logLines;
  LogSink previousSink;

  std::shared_ptr<HostController> controller;

  HostFixture() {
    previousSink = setLogSink([this](std::string_view line) { logLines.emplace_back(line); });
    interfaces.set({FakeInterfaces::ipv4("eth0", "192.168.1.20")});
  }
  ~HostFixture() override {
    stopHost();
    setLogSink(previousSink);
  }

  // Runs `fn` at once as a task of the main queue, where the controller and
  // the main-queue services live, and returns what it returns.
  template <typename F>
  decltype(auto) onMain(F&& fn) {
    return mainQueue->runAsTask(std::forward<F>(fn));
  }

  HostPlatform platform() {
    return HostPlatform{mainQueue,  netQueue,   captureQueue,    tasks,      defaults,    secrets,
                        loginItem,  systemInfo, interfaces,      power,      sessionLock, privacy,
                        pasteboard, listeners,  advertiser,      displays,   capture,     encoders,
                        events,     cursor,     virtualDisplays, wakeSignals};
  }

  // Starts the host and lets the listener become ready.
  void startHost() {
    controller = onMain([&] { return HostController::create(platform()); });
    clock->runUntilIdle();
  }
  // Makes the host with its tasks (keyring calls among them) in `pool`, and
  // lets nothing run yet.
  void createHost(std::shared_ptr<TaskPool> pool) {
    HostPlatform withPool = platform();
    withPool.tasks = std::move(pool);
    controller = onMain([&] { return HostController::create(withPool); });
  }
  // Drops the controller, as the application does on the main queue, and
  // lets everything it leaves behind run.
  void stopHost() {
    onMain([&] { controller.reset(); });
    clock->runUntilIdle();
  }

  // The controller's two most read properties, read on the main queue.
  HostController::Status status() {
    return onMain([&] { return controller->status(); });
  }
  std::shared_ptr<HostSession> activeSession() {
    return onMain([&] { return controller->activeSession(); });
  }

  // A client whose connection was accepted and secured.
  std::unique_ptr<Client> connect() {
    auto client = std::make_unique<Client>(*clock);
    listeners.last()->accept(client->conn);
    clock->runUntilIdle();
    client->conn->becomeReady();
    clock->runUntilIdle();
    return client;
  }

  std::unique_ptr<Client> connectAndGreet(Hello h) {
    auto client = connect();
    client->hello(std::move(h));
    return client;
  }
  std::unique_ptr<Client> connectAndGreet(std::string device = "Phone") {
    Hello h;
    h.deviceName = std::move(device);
    return connectAndGreet(h);
  }

  int logged(std::string_view prefix) const {
    int n = 0;
    for (auto& l : logLines) n += l.starts_with(prefix);
    return n;
  }
};

}  // namespace zyno::test
