// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the host benchmarks share: the real zyno-vivador on a private X server
// of its own (a painter keeps the screen changing, so the stream has frames
// to send), and peers that speak the protocol over real TLS on loopback.
// ZYNO_VIVADOR_UNDER_TEST names another build of the host to measure (an
// older one, for before/after figures).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"
#include "platform/linux/net/AsioNetConnection.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "protocol/ControlMessage.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestDesktop.h"
#include "tests/support/XDrawing.h"
#include "transport/ZynoConnection.h"
#include "transport/ZynoSecurity.h"

namespace zyno::bench {

inline bool smoke() { return std::getenv("ZYNO_BENCH_SMOKE") != nullptr; }

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident memory of a process, in KiB (0 once it is gone).
inline int64_t residentKiB(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  int64_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atoll(line + 6);
  }
  std::fclose(f);
  return kib;
}

// Repaints a block of the screen at about 30 Hz until destroyed.
class Painter {
 public:
  explicit Painter(const std::string& display) : thread_([this, display] { run(display); }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::string& display) {
    test::XDrawing drawing(display);
    for (int i = 0; !stop_; ++i) {
      drawing.fill({(i * 37) % 1600, (i * 23) % 900, 320, 180, (i % 2) ? 0xFF3060u : 0x30A0FFu});
      drawing.sync();
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The settings of a user who has seen the welcome window.
struct OnboardedConfig {
  OnboardedConfig() { test::writeOnboarded(dir.path()); }
  test::TempDir dir;
};

struct RealHost {
  std::unique_ptr<PrivateXServer> x = PrivateXServer::start();
  // A desktop with a tray, as users have: the host opens no window at start
  // that would take the focus from a benchmark's own window.
  OnboardedConfig config;
  std::unique_ptr<test::Child> tray = test::startTray(x->display());
  test::HostProcess process{x->display(), true, {{"XDG_CONFIG_HOME", config.dir.path().string()}}};
  std::string key;
  uint16_t port = 0;
  Painter painter{x->display()};

  RealHost() {
    auto k = process.field("Pairing key", 60);
    auto p = process.field("Port", 60);
    if (!k || !p) {
      std::fprintf(stderr, "the host did not start:\n%s\n", process.output().c_str());
      std::abort();
    }
    key = *k;
    port = static_cast<uint16_t>(std::stoi(*p));
  }
};

// One client: says hello once secured, acknowledges every video frame, keeps
// the control messages it receives.
class Peer {
 public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ControlMessage> messages;
    std::atomic<int64_t> videoFrames{0};
    std::atomic<bool> closed{false};
  };

  Peer(std::shared_ptr<AsioQueue> queue, const std::string& key, uint16_t port, Hello hello)
      : state_(std::make_shared<State>()) {
    net_ = AsioNetConnection::createClient(queue, "127.0.0.1", port, ZynoSecurity::parameters(key));
    conn_ = ZynoConnection::create(net_, queue);
    std::weak_ptr<ZynoConnection> weak = conn_;
    const bool acks = hello.acknowledgesVideo.value_or(false);
    conn_->onReady = [weak, hello] {
      if (auto c = weak.lock())
        c->send(FrameType::control, ControlMessage(msg::Hello{hello}).encode());
    };
    conn_->onFrame = [weak, state = state_, acks](FrameType type, Bytes payload) {
      if (type == FrameType::videoFrame) {
        state->videoFrames.fetch_add(1);
        if (auto c = weak.lock(); c && acks) c->send(FrameType::videoAck, {});
      } else if (type == FrameType::control) {
        if (auto m = ControlMessage::tryDecode(payload)) {
          std::lock_guard lock(state->mutex);
          state->messages.push_back(std::move(*m));
          state->changed.notify_all();
        }
      }
    };
    conn_->onClose = [state = state_](const std::optional<NetError>&) {
      std::lock_guard lock(state->mutex);
      state->closed = true;
      state->changed.notify_all();
    };
    conn_->start();
  }
  ~Peer() { net_->cancel(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void send(const ControlMessage& message) { conn_->send(FrameType::control, message.encode()); }
  int64_t videoFrames() const { return state_->videoFrames.load(); }
  bool closed() const { return state_->closed.load(); }

  // Waits (real time) for a message for which `match` holds; false on time-out
  // or once the connection has ended.
  bool waitFor(const std::function<bool(const ControlMessage&)>& match, double seconds) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      for (const auto& m : state_->messages) {
        if (match(m)) return true;
      }
      return state_->closed.load();
    }) && !state_->closed.load();
  }
  bool waitForWelcome(double seconds) {
    return waitFor([](const ControlMessage& m) { return m.is<msg::Welcome>(); }, seconds);
  }
  bool waitForPong(double number, double seconds) {
    return waitFor(
        [number](const ControlMessage& m) {
          auto pong = m.get<msg::Pong>();
          return pong && pong->value == number;
        },
        seconds);
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<AsioNetConnection> net_;
  std::shared_ptr<ZynoConnection> conn_;
};

inline Hello viewerHello(std::string name) {
  Hello h;
  h.deviceName = std::move(name);
  h.acknowledgesVideo = true;
  return h;
}

inline Hello commandHello(std::string name) {
  Hello h;
  h.deviceName = std::move(name);
  h.commandOnly = true;
  return h;
}

// Video frames a peer receives per second over `seconds`.
inline double frameRate(const Peer& peer, double seconds) {
  const int64_t before = peer.videoFrames();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return static_cast<double>(peer.videoFrames() - before) / secondsSince(start);
}

}  // namespace zyno::bench
