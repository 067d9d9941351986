// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Real TLS over loopback for the transport's integration tests: a server that
// wraps every accepted connection in a ZynoConnection and records what comes
// out, and a client made the same way from the client side.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/AsioQueue.h"
#include "platform/linux/net/AsioNetConnection.h"
#include "platform/linux/net/AsioNetListener.h"
#include "transport/ZynoConnection.h"
#include "transport/ZynoSecurity.h"

namespace zyno::test {

inline constexpr const char* testKey = "ABCD-EFGH-JKMN-PQRS";

// What one ZynoConnection reported, readable from the test thread.
class Events {
 public:
  void ready() {
    update([&] { ++readies_; });
  }
  void frame(FrameType type, Bytes payload) {
    update([&] { frames_.emplace_back(type, std::move(payload)); });
  }
  void close(const std::optional<NetError>& error) {
    update([&] { closes_.push_back(error); });
  }

  // Waits until `done` (given the counts of readies, frames and closes) holds
  // or the time is up.
  using Condition = std::function<bool(int readies, size_t frames, size_t closes)>;
  bool waitFor(const Condition& done, double timeoutSeconds = 10) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return done(readies_, frames_.size(), closes_.size()); });
  }
  bool waitForReady(double timeoutSeconds = 10) {
    return waitFor([](int r, size_t, size_t) { return r > 0; }, timeoutSeconds);
  }
  bool waitForClose(double timeoutSeconds = 10) {
    return waitFor([](int, size_t, size_t c) { return c > 0; }, timeoutSeconds);
  }
  bool waitForFrames(size_t count, double timeoutSeconds = 10) {
    return waitFor([count](int, size_t f, size_t) { return f >= count; }, timeoutSeconds);
  }

  int readies() const {
    std::lock_guard lock(mutex_);
    return readies_;
  }
  std::vector<std::pair<FrameType, Bytes>> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::optional<NetError>> closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  template <typename F>
  void update(F f) {
    {
      std::lock_guard lock(mutex_);
      f();
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int readies_ = 0;
  std::vector<std::pair<FrameType, Bytes>> frames_;
  std::vector<std::optional<NetError>> closes_;
};

inline void wire(const std::shared_ptr<ZynoConnection>& connection,
                 const std::shared_ptr<Events>& events) {
  connection->onReady = [events] { events->ready(); };
  connection->onFrame = [events](FrameType type, Bytes payload) {
    events->frame(type, std::move(payload));
  };
  connection->onClose = [events](const std::optional<NetError>& error) { events->close(error); };
}

// A listener on any port of the loopback-reachable wildcard address.
class Server {
 public:
  explicit Server(const NetParameters& parameters = ZynoSecurity::parameters(testKey),
                  uint16_t port = NetListenerFactory::anyPort)
      : queue(AsioQueue::create("zyno.net")),
        listener(AsioNetListener::create(queue, parameters, port)) {
    listener->setNewConnectionHandler([this](std::shared_ptr<NetConnection> connection) {
      auto framed = ZynoConnection::create(std::move(connection), queue);
      auto events = std::make_shared<Events>();
      wire(framed, events);
      {
        std::lock_guard lock(mutex_);
        connections_.push_back(framed);
        events_.push_back(events);
      }
      accepted_.notify_all();
      framed->start();
    });
    listener->start();
  }
  // Objects on a queue's context go before the queue: what pending work
  // still holds is released when the queue shuts down.
  ~Server() {
    listener->cancel();
    listener.reset();
    std::vector<std::shared_ptr<ZynoConnection>> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& c : connections) c->connection()->cancel();
    connections.clear();
    queue->shutdown();
  }

  // Waits for the index-th accepted connection's events.
  std::shared_ptr<Events> accepted(size_t index, double timeoutSeconds = 10) {
    std::unique_lock lock(mutex_);
    if (!accepted_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                            [&] { return events_.size() > index; })) {
      return nullptr;
    }
    return events_[index];
  }
  std::shared_ptr<ZynoConnection> connection(size_t index) {
    std::lock_guard lock(mutex_);
    return index < connections_.size() ? connections_[index] : nullptr;
  }
  size_t acceptedCount() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  uint16_t port() const { return listener->port(); }

  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<AsioNetListener> listener;

 private:
  std::mutex mutex_;
  std::condition_variable accepted_;
  std::vector<std::shared_ptr<ZynoConnection>> connections_;
  std::vector<std::shared_ptr<Events>> events_;
};

// A framed client connection on its own queue.
class Client {
 public:
  Client(const std::string& host, uint16_t port,
         const NetParameters& parameters = ZynoSecurity::parameters(testKey))
      : queue(AsioQueue::create("zyno.client")),
        net(AsioNetConnection::createClient(queue, host, port, parameters)),
        connection(ZynoConnection::create(net, queue)),
        events(std::make_shared<Events>()) {
    wire(connection, events);
    connection->start();
  }
  ~Client() {
    net->cancel();
    connection.reset();
    net.reset();
    queue->shutdown();
  }

  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<AsioNetConnection> net;
  std::shared_ptr<ZynoConnection> connection;
  std::shared_ptr<Events> events;
};

}  // namespace zyno::test
