// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A NetConnection driven by the test: it plays the peer byte by byte and the
// network's state changes, and records every send. Like the real connection
// it delivers the state handler and all completions by posting them to the
// queue given to start(), so a test on a ManualQueue sees them when it runs
// that queue. Every member may be called from any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/NetConnection.h"

namespace zyno::test {

class FakeNetConnection final : public NetConnection,
                                public std::enable_shared_from_this<FakeNetConnection> {
 public:
  static std::shared_ptr<FakeNetConnection> create();

  // NetConnection.
  void setStateHandler(StateHandler handler) override;
  void start(std::shared_ptr<SerialQueue> queue) override;
  State state() const override;
  void receive(size_t minimum, size_t maximum, ReceiveCompletion completion) override;
  void send(Bytes bytes, SendCompletion completion) override;
  void cancel() override;
  std::optional<uint32_t> unsentBytes() const override;
  std::string remoteEndpoint() const override;
  // "[::1]:50000" unless set.
  void setRemoteEndpoint(std::string endpoint);

  // The network side. A state change is reported to the handler; failed and
  // waiting also fail an outstanding receive with the error, like a broken
  // socket does.
  void setState(State state, std::optional<NetError> error = std::nullopt);
  void becomeReady() { setState(State::ready); }
  // The peer's bytes; they satisfy the outstanding receive as soon as there
  // are at least its minimum.
  void feed(ByteView bytes);
  // The peer ended its stream: the outstanding receive (and every later one)
  // completes with what is left and isComplete set.
  void endInput();
  // The outstanding receive completes with this error.
  void failReceive(NetError error);

  // The outstanding receive's (minimum, maximum), if any.
  std::optional<std::pair<size_t, size_t>> outstandingReceive() const;
  size_t receiveCalls() const;
  size_t bufferedInput() const;

  // Sends, in call order.
  std::vector<Bytes> sent() const;
  Bytes sentBytes() const;  // all sends concatenated
  size_t uncompletedSends() const;
  // Runs the completions of every send not yet completed (posted to the queue).
  void completeSends(std::optional<NetError> error = std::nullopt);
  // When set, each send completes (posted) as soon as it is made.
  void setAutoCompleteSends(bool on);
  void setUnsentBytes(std::optional<uint32_t> bytes);

  int startCalls() const;
  int cancelCalls() const;
  std::shared_ptr<SerialQueue> startedQueue() const;

 private:
  FakeNetConnection() = default;
  using Task = std::function<void()>;
  // Both run with mutex_ held and return the tasks to post once it is released.
  void reportState(std::vector<Task>& tasks, State state, std::optional<NetError> error);
  void serveReceive(std::vector<Task>& tasks);
  void post(std::vector<Task> tasks);

  mutable std::mutex mutex_;
  StateHandler handler_;
  std::shared_ptr<SerialQueue> queue_;
  State state_ = State::setup;
  Bytes input_;
  bool inputEnded_ = false;
  struct Receive {
    size_t minimum;
    size_t maximum;
    ReceiveCompletion completion;
  };
  std::optional<Receive> receive_;
  size_t receiveCalls_ = 0;
  std::vector<Bytes> sent_;
  std::vector<SendCompletion> uncompleted_;
  bool autoComplete_ = false;
  std::optional<uint32_t> unsent_;
  int startCalls_ = 0;
  int cancelCalls_ = 0;
  std::string endpoint_ = "[::1]:50000";
};

}  // namespace zyno::test
