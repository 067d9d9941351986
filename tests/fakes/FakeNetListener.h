// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A NetListener and its factory for tests. The factory records what it was
// asked for and can refuse ports (as if they were taken); the test plays the
// network with accept() and fail(). Handlers are delivered by posting to the
// factory's queue. Any thread.

#include <mutex>
#include <set>
#include <vector>

#include "platform/NetListener.h"

namespace zyno::test {

class FakeNetListener final : public NetListener,
                              public std::enable_shared_from_this<FakeNetListener> {
 public:
  FakeNetListener(std::shared_ptr<SerialQueue> queue, NetParameters parameters, uint16_t port);

  void setStateHandler(StateHandler handler) override;
  void setNewConnectionHandler(NewConnectionHandler handler) override;
  void start() override;
  uint16_t port() const override { return port_; }
  void cancel() override;

  // The network side: hand over a connection (delivered only while ready),
  // or fail the listener.
  void accept(std::shared_ptr<NetConnection> connection);
  // Hands over a connection at once, on the caller's thread, as a listener
  // does on its own thread whatever the main queue is busy with (only while
  // ready).
  void handOver(std::shared_ptr<NetConnection> connection);
  void fail(Error error);

  State state() const;
  const NetParameters& parameters() const { return parameters_; }
  bool started() const;

 private:
  void report(State state, std::optional<Error> error);

  const std::shared_ptr<SerialQueue> queue_;
  const NetParameters parameters_;
  const uint16_t port_;
  mutable std::mutex mutex_;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
  State state_ = State::setup;
  bool started_ = false;
};

class FakeNetListenerFactory final : public NetListenerFactory {
 public:
  explicit FakeNetListenerFactory(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

  // Throws "posix" EADDRINUSE for a refused port, as a taken port does.
  std::shared_ptr<NetListener> makeListener(const NetParameters& parameters,
                                            uint16_t port) override;

  // Ports that cannot be opened; anyPort in the set makes every request fail.
  void refusePort(uint16_t port);
  // Every request, in order (port as asked), and the listeners made.
  std::vector<uint16_t> requests() const;
  std::vector<std::shared_ptr<FakeNetListener>> listeners() const;
  std::shared_ptr<FakeNetListener> last() const;

  // The port a listener on anyPort gets.
  static constexpr uint16_t systemPort = 51000;

 private:
  const std::shared_ptr<SerialQueue> queue_;
  mutable std::mutex mutex_;
  std::set<uint16_t> refused_;
  std::vector<uint16_t> requests_;
  std::vector<std::shared_ptr<FakeNetListener>> listeners_;
};

}  // namespace zyno::test
