// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// NetListener on Asio: a dual-stack TCP acceptor (IPv6 with IPv4-mapped
// addresses; a separate IPv4 acceptor where the system refuses dual stack,
// IPv4 alone where there is no IPv6) on an AsioQueue, handing out
// AsioNetConnections that share one TLS server context.
//
// Accept errors that come from exhausted resources (file descriptors, memory)
// or from a peer that gave up before its accept do not end the listener: it
// tries again a little later, so it serves again once resources return.
//
// Lifetime: release it before its queue shuts down (what the queue's pending
// work still holds is released by the shutdown itself).
//
// Threads: as NetListener says; handlers run on the queue given to create.

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/AsioQueue.h"
#include "platform/NetListener.h"
#include "platform/linux/net/TlsContext.h"

namespace zyno {

class AsioNetListener final : public NetListener,
                              public std::enable_shared_from_this<AsioNetListener> {
 public:
  // Opens the port now; throws zyno::Error when it cannot (for example
  // "posix" EADDRINUSE) or when the TLS parameters are unusable. Any thread.
  static std::shared_ptr<AsioNetListener> create(std::shared_ptr<AsioQueue> queue,
                                                 const NetParameters& parameters, uint16_t port);
  ~AsioNetListener() override;

  void setStateHandler(StateHandler handler) override;
  void setNewConnectionHandler(NewConnectionHandler handler) override;
  void start() override;
  uint16_t port() const override { return port_; }
  void cancel() override;

 private:
  AsioNetListener(std::shared_ptr<AsioQueue> queue, const NetParameters& parameters);
  void open(uint16_t port);

  // On the queue.
  void accept(size_t index);
  void retryLater(size_t index);
  void setState(State state, const std::optional<Error>& error);
  void doCancel();

  const std::shared_ptr<AsioQueue> queue_;
  NetParameters parameters_;  // without the key, which lives in tls_
  std::shared_ptr<TlsContext> tls_;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
  std::vector<std::unique_ptr<asio::steady_timer>> retryTimers_;
  uint16_t port_ = 0;
  State state_ = State::setup;  // on the queue

  mutable std::mutex mutex_;  // guards the handlers
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
};

// Makes AsioNetListeners on one queue (the host's network queue).
class AsioNetListenerFactory final : public NetListenerFactory {
 public:
  explicit AsioNetListenerFactory(std::shared_ptr<AsioQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<NetListener> makeListener(const NetParameters& parameters,
                                            uint16_t port) override {
    return AsioNetListener::create(queue_, parameters, port);
  }

 private:
  std::shared_ptr<AsioQueue> queue_;
};

}  // namespace zyno
