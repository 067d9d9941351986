// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeNetConnection.h"

#include <algorithm>
#include <cerrno>

namespace zyno::test {
namespace {
// Plays a network connection in memory: the test supplies input and state changes while the code
// under test reads, sends and cancels. Methods that owe a callback gather tasks under mutex_,
// release it, and hand the tasks to post(), which puts them on the queue given to start().
// Callbacks therefore run without the lock and may call back into the connection. reportState()
// and serveReceive() do the shared work and need the lock held. Tasks made before start() are
// dropped, though the state change behind them stays.
NetError cancelledError() { return NetError("posix", ECANCELED, "Operation canceled"); }
}  // namespace

std::shared_ptr<FakeNetConnection> FakeNetConnection::create() {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is needed because
  // reportState() uses weak_from_this().
  return std::shared_ptr<FakeNetConnection>(new FakeNetConnection());
}

void FakeNetConnection::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeNetConnection::start(std::shared_ptr<SerialQueue> queue) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    ++startCalls_;
    queue_ = std::move(queue);
    // Only a connection still in setup reports preparing. A repeated start, or one after the test
    // has set a state, just counts the call and replaces the queue.
    if (state_ == State::setup) reportState(tasks, State::preparing, std::nullopt);
  }
  post(std::move(tasks));
}

NetConnection::State FakeNetConnection::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakeNetConnection::receive(size_t minimum, size_t maximum, ReceiveCompletion completion) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    ++receiveCalls_;
    // Once ended, a receive completes with ECANCELED, whatever error ended the connection. In
    // waiting, a new receive is still accepted.
    if (state_ == State::failed || state_ == State::cancelled) {
      tasks.push_back(
          [completion = std::move(completion)] { completion({}, false, cancelledError()); });
    } else {
      // The maximum is raised to the minimum if it is smaller: asked for (4, 2), the receive is
      // kept as (4, 4), so it never delivers fewer bytes than the minimum before the input ends.
      receive_ = Receive{minimum, std::max(minimum, maximum), std::move(completion)};
      serveReceive(tasks);
    }
  }
  post(std::move(tasks));
}

void FakeNetConnection::send(Bytes bytes, SendCompletion completion) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::failed || state_ == State::cancelled) {
      tasks.push_back([completion = std::move(completion)] { completion(cancelledError()); });
    } else {
      sent_.push_back(std::move(bytes));
      if (autoComplete_) {
        tasks.push_back([completion = std::move(completion)] { completion(std::nullopt); });
      } else {
        // Held until completeSends() runs it or the connection ends.
        uncompleted_.push_back(std::move(completion));
      }
    }
  }
  post(std::move(tasks));
}

void FakeNetConnection::cancel() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    ++cancelCalls_;
    // The call is counted even when the connection has already ended, but the handler hears
    // nothing more.
    if (state_ == State::cancelled || state_ == State::failed) return;
    reportState(tasks, State::cancelled, std::nullopt);
  }
  post(std::move(tasks));
}

std::string FakeNetConnection::remoteEndpoint() const {
  std::lock_guard lock(mutex_);
  return endpoint_;
}

void FakeNetConnection::setRemoteEndpoint(std::string endpoint) {
  std::lock_guard lock(mutex_);
  endpoint_ = std::move(endpoint);
}

std::optional<uint32_t> FakeNetConnection::unsentBytes() const {
  std::lock_guard lock(mutex_);
  return unsent_;
}

void FakeNetConnection::setState(State state, std::optional<NetError> error) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    reportState(tasks, state, std::move(error));
  }
  post(std::move(tasks));
}

void FakeNetConnection::reportState(std::vector<Task>& tasks, State state,
                                    std::optional<NetError> error) {
  state_ = state;
  // The queued report must not keep the connection alive: if the last owner lets go before the
  // task runs, the report is dropped.
  std::weak_ptr<FakeNetConnection> weak = weak_from_this();
  // The handler is looked up when the task runs, as the real one is.
  tasks.push_back([weak, state, error] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->handler_;
    }
    if (handler) handler(state, error);
  });
  const bool ended = state == State::failed || state == State::cancelled;
  if (ended || state == State::waiting) {
    // A waiting or failed state given without an error still has to fail the receive with
    // something, so ECANCELED stands in.
    const NetError failure = error ? *error : cancelledError();
    if (receive_) {
      tasks.push_back([completion = std::move(receive_->completion), failure] {
        completion({}, false, failure);
      });
      receive_.reset();
    }
  }
  // Unlike the receive, held sends get ECANCELED even when the state came with its own error. In
  // waiting they stay held.
  if (ended) {
    for (auto& completion : uncompleted_) {
      tasks.push_back([completion = std::move(completion)] { completion(cancelledError()); });
    }
    uncompleted_.clear();
  }
}

void FakeNetConnection::feed(ByteView bytes) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    serveReceive(tasks);
  }
  post(std::move(tasks));
}

void FakeNetConnection::endInput() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    inputEnded_ = true;
    // The end lifts the minimum, so a receive that was waiting for more bytes completes now, even
    // with none.
    serveReceive(tasks);
  }
  post(std::move(tasks));
}

void FakeNetConnection::failReceive(NetError error) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    // Only the outstanding receive is failed. State and buffered input stay as they are, and
    // without an outstanding receive the call does nothing.
    if (receive_) {
      tasks.push_back(
          [completion = std::move(receive_->completion), error] { completion({}, false, error); });
      receive_.reset();
    }
  }
  post(std::move(tasks));
}

// Completes the outstanding receive if the buffer allows. With (1, 4) outstanding and 6 bytes fed,
// it takes 4 and leaves 2. If the input has ended by then, the next receive gets those 2 with
// complete set, and one after that gets empty content with complete set.
void FakeNetConnection::serveReceive(std::vector<Task>& tasks) {
  if (!receive_) return;
  if (input_.size() < receive_->minimum && !inputEnded_) return;
  const size_t count = std::min(input_.size(), receive_->maximum);
  Bytes content(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
  // Like a real stream, the end is reported with the read that finds no
  // more bytes to come.
  const bool complete = inputEnded_ && input_.empty();
  tasks.push_back([completion = std::move(receive_->completion), content = std::move(content),
                   complete]() mutable { completion(std::move(content), complete, std::nullopt); });
  // Emptied here so that no later feed(), error or state change completes the same receive twice.
  receive_.reset();
}

void FakeNetConnection::post(std::vector<Task> tasks) {
  if (tasks.empty()) return;
  // The lock covers only the copy of the queue pointer. Posting happens outside it, in the order
  // the tasks were gathered, so a state report precedes the completions that the state causes.
  std::shared_ptr<SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  // Before start() there is nowhere to deliver: a real connection reports
  // nothing before it starts either.
  if (!queue) return;
  for (auto& task : tasks) queue->post(std::move(task));
}

std::optional<std::pair<size_t, size_t>> FakeNetConnection::outstandingReceive() const {
  std::lock_guard lock(mutex_);
  if (!receive_) return std::nullopt;
  return std::make_pair(receive_->minimum, receive_->maximum);
}

size_t FakeNetConnection::receiveCalls() const {
  std::lock_guard lock(mutex_);
  return receiveCalls_;
}

size_t FakeNetConnection::bufferedInput() const {
  std::lock_guard lock(mutex_);
  return input_.size();
}

std::vector<Bytes> FakeNetConnection::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

Bytes FakeNetConnection::sentBytes() const {
  std::lock_guard lock(mutex_);
  Bytes all;
  for (const auto& bytes : sent_) all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

size_t FakeNetConnection::uncompletedSends() const {
  std::lock_guard lock(mutex_);
  return uncompleted_.size();
}

void FakeNetConnection::completeSends(std::optional<NetError> error) {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    for (auto& completion : uncompleted_) {
      tasks.push_back([completion = std::move(completion), error] { completion(error); });
    }
    // Clearing the list makes each held send complete once; sent_ keeps the bytes.
    uncompleted_.clear();
  }
  post(std::move(tasks));
}

void FakeNetConnection::setAutoCompleteSends(bool on) {
  std::lock_guard lock(mutex_);
  // Affects later sends only. Those already held still wait for completeSends() or the end of the
  // connection.
  autoComplete_ = on;
}

void FakeNetConnection::setUnsentBytes(std::optional<uint32_t> bytes) {
  std::lock_guard lock(mutex_);
  unsent_ = bytes;
}

int FakeNetConnection::startCalls() const {
  std::lock_guard lock(mutex_);
  return startCalls_;
}

int FakeNetConnection::cancelCalls() const {
  std::lock_guard lock(mutex_);
  return cancelCalls_;
}

std::shared_ptr<SerialQueue> FakeNetConnection::startedQueue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

}  // namespace zyno::test
