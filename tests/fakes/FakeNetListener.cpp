// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeNetListener.h"

#include <cerrno>

namespace zyno::test {

// Plays a network listener and the factory that makes it. start(), cancel() and fail() go through
// report(), which stores the new state at once and posts the handler call to the queue.
// Connections given to accept() take the same queue, while handOver() calls the handler directly
// on the caller's thread; both need the listener to be ready. The factory keeps every listener it
// makes, so a test can reach the one its code under test received.
FakeNetListener::FakeNetListener(std::shared_ptr<SerialQueue> queue, NetParameters parameters,
                                 uint16_t port)
    : queue_(std::move(queue)), parameters_(std::move(parameters)), port_(port) {}

void FakeNetListener::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void FakeNetListener::setNewConnectionHandler(NewConnectionHandler handler) {
  std::lock_guard lock(mutex_);
  connectionHandler_ = std::move(handler);
}

void FakeNetListener::start() {
  {
    std::lock_guard lock(mutex_);
    // A repeated start reports nothing, even after a cancel.
    if (started_) return;
    started_ = true;
  }
  report(State::ready, std::nullopt);
}

void FakeNetListener::cancel() {
  {
    std::lock_guard lock(mutex_);
    // The lock must be released before report(), which takes the same non-recursive mutex.
    if (state_ == State::cancelled || state_ == State::failed) return;
  }
  report(State::cancelled, std::nullopt);
}

void FakeNetListener::fail(Error error) { report(State::failed, std::move(error)); }

void FakeNetListener::report(State state, std::optional<Error> error) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  std::weak_ptr<FakeNetListener> weak = weak_from_this();
  queue_->post([weak, state, error] {
    auto self = weak.lock();
    if (!self) return;
    StateHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      // Looked up when the task runs, so a handler set after the change but before delivery still
      // hears of it.
      handler = self->stateHandler_;
    }
    if (handler) handler(state, error);
  });
}

void FakeNetListener::handOver(std::shared_ptr<NetConnection> connection) {
  NewConnectionHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::ready) return;
    // Copied so that it runs without the lock and may call back into the listener.
    handler = connectionHandler_;
  }
  if (handler) handler(std::move(connection));
}

void FakeNetListener::accept(std::shared_ptr<NetConnection> connection) {
  std::weak_ptr<FakeNetListener> weak = weak_from_this();
  queue_->post([weak, connection] {
    auto self = weak.lock();
    if (!self) return;
    NewConnectionHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      // Readiness is judged at delivery, not when accept() is called: a cancel in between drops
      // the connection.
      if (self->state_ != State::ready) return;
      handler = self->connectionHandler_;
    }
    if (handler) handler(connection);
  });
}

NetListener::State FakeNetListener::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool FakeNetListener::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::shared_ptr<NetListener> FakeNetListenerFactory::makeListener(const NetParameters& parameters,
                                                                  uint16_t port) {
  std::lock_guard lock(mutex_);
  // Recorded before the refusal check, so requests() also holds the ports that failed, and anyPort
  // as it was asked.
  requests_.push_back(port);
  if (refused_.count(port) || refused_.count(anyPort)) {
    throw Error("posix", EADDRINUSE, "Address already in use");
  }
  auto listener =
      std::make_shared<FakeNetListener>(queue_, parameters, port == anyPort ? systemPort : port);
  listeners_.push_back(listener);
  return listener;
}

void FakeNetListenerFactory::refusePort(uint16_t port) {
  std::lock_guard lock(mutex_);
  refused_.insert(port);
}

std::vector<uint16_t> FakeNetListenerFactory::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::shared_ptr<FakeNetListener>> FakeNetListenerFactory::listeners() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

std::shared_ptr<FakeNetListener> FakeNetListenerFactory::last() const {
  std::lock_guard lock(mutex_);
  return listeners_.empty() ? nullptr : listeners_.back();
}

}  // namespace zyno::test
