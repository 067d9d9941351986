// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/net/AsioNetListener.h"

#include <asio/error.hpp>
#include <asio/ip/v6_only.hpp>
#include <cerrno>
#include <future>
#include <system_error>

#include "platform/linux/net/AsioNetConnection.h"

namespace zyno {
namespace {

// Long enough not to spin while descriptors are exhausted (the pending
// connection stays in the backlog and keeps the acceptor readable), short
// enough that a client barely notices.
constexpr auto retryDelay = std::chrono::milliseconds(250);

Error toError(const std::error_code& error) {
  return Error("posix", error.value(), error.message());
}

// Errors after which the acceptor itself is still sound.
bool isTransient(const std::error_code& error) {
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EINTR:
    case EAGAIN:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      // Asio reports errno values in a category of its own.
      return error.category() == asio::error::get_system_category() ||
             error.category() == std::system_category();
    default: return false;
  }
}

}  // namespace

std::shared_ptr<AsioNetListener> AsioNetListener::create(std::shared_ptr<AsioQueue> queue,
                                                         const NetParameters& parameters,
                                                         uint16_t port) {
  std::shared_ptr<AsioNetListener> listener(new AsioNetListener(std::move(queue), parameters));
  listener->open(port);
  return listener;
}

AsioNetListener::AsioNetListener(std::shared_ptr<AsioQueue> queue, const NetParameters& parameters)
    : queue_(std::move(queue)),
      parameters_(parameters),
      tls_(TlsContext::create(parameters, TlsContext::Role::server)) {
  parameters_.preSharedKey.clear();
}

AsioNetListener::~AsioNetListener() {
  std::error_code ignored;
  for (auto& acceptor : acceptors_) acceptor->close(ignored);
}

void AsioNetListener::open(uint16_t port) {
  using asio::ip::tcp;
  auto bindAndListen = [this](tcp protocol, uint16_t wanted, bool dualStack) {
    auto acceptor = std::make_unique<tcp::acceptor>(queue_->context());
    acceptor->open(protocol);
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (protocol == tcp::v6()) {
      std::error_code error;
      acceptor->set_option(asio::ip::v6_only(!dualStack), error);
      if (error && dualStack) return std::unique_ptr<tcp::acceptor>();
    }
    const auto any = protocol == tcp::v6() ? asio::ip::address(asio::ip::address_v6::any())
                                           : asio::ip::address(asio::ip::address_v4::any());
    acceptor->bind(tcp::endpoint(any, wanted));
    acceptor->listen(asio::socket_base::max_listen_connections);
    return acceptor;
  };
  try {
    std::unique_ptr<tcp::acceptor> v6;
    try {
      v6 = bindAndListen(tcp::v6(), port, true);
    } catch (const std::system_error& e) {
      // No IPv6 on this machine: serve IPv4 alone.
      if (e.code() != std::errc::address_family_not_supported &&
          e.code() != std::errc::address_not_available) {
        throw;
      }
    }
    if (v6) {
      port_ = v6->local_endpoint().port();
      acceptors_.push_back(std::move(v6));
    } else {
      // Either no IPv6, or IPv6 without dual stack: IPv6 on its own socket
      // (if there is IPv6) and IPv4 on the same port.
      try {
        auto only6 = bindAndListen(tcp::v6(), port, false);
        port_ = only6->local_endpoint().port();
        acceptors_.push_back(std::move(only6));
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::address_family_not_supported &&
            e.code() != std::errc::address_not_available) {
          throw;
        }
      }
      auto v4 = bindAndListen(tcp::v4(), acceptors_.empty() ? port : port_, false);
      port_ = v4->local_endpoint().port();
      acceptors_.push_back(std::move(v4));
    }
  } catch (const std::system_error& e) {
    std::error_code ignored;
    for (auto& acceptor : acceptors_) acceptor->close(ignored);
    acceptors_.clear();
    throw toError(e.code());
  }
  for (size_t i = 0; i < acceptors_.size(); ++i) {
    retryTimers_.push_back(std::make_unique<asio::steady_timer>(queue_->context()));
  }
}

void AsioNetListener::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void AsioNetListener::setNewConnectionHandler(NewConnectionHandler handler) {
  std::lock_guard lock(mutex_);
  connectionHandler_ = std::move(handler);
}

void AsioNetListener::start() {
  queue_->post([self = shared_from_this()] {
    if (self->state_ != State::setup) return;
    self->setState(State::ready, std::nullopt);
    if (self->state_ != State::ready) return;
    for (size_t i = 0; i < self->acceptors_.size(); ++i) self->accept(i);
  });
}

void AsioNetListener::accept(size_t index) {
  acceptors_[index]->async_accept([self = shared_from_this(), index](const std::error_code& error,
                                                                     asio::ip::tcp::socket socket) {
    if (self->state_ != State::ready) return;
    if (error) {
      if (isTransient(error)) {
        self->retryLater(index);
      } else {
        self->setState(State::failed, toError(error));
        self->doCancel();
      }
      return;
    }
    auto connection = AsioNetConnection::createAccepted(self->queue_, self->tls_, std::move(socket),
                                                        self->parameters_);
    NewConnectionHandler handler;
    {
      std::lock_guard lock(self->mutex_);
      handler = self->connectionHandler_;
    }
    // Without a handler nobody wants it: dropping it closes the socket.
    if (handler) handler(std::move(connection));
    if (self->state_ == State::ready) self->accept(index);
  });
}

void AsioNetListener::retryLater(size_t index) {
  auto& timer = *retryTimers_[index];
  timer.expires_after(retryDelay);
  timer.async_wait([self = shared_from_this(), index](const std::error_code& error) {
    if (!error && self->state_ == State::ready) self->accept(index);
  });
}

void AsioNetListener::setState(State state, const std::optional<Error>& error) {
  state_ = state;
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = stateHandler_;
  }
  if (handler) handler(state, error);
}

void AsioNetListener::cancel() {
  if (queue_->isCurrent()) {
    doCancel();
    return;
  }
  // Waits for the queue, so the port is free when cancel() returns: a
  // listener made right after this one can take the same port.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  queue_->post([self = shared_from_this(), done = std::move(done)] {
    self->doCancel();
    done->set_value();
  });
  try {
    finished.get();
  } catch (const std::future_error&) {
    // The queue was shut down and dropped the task: nothing runs on it any
    // more, so the acceptors can be closed from here.
    std::error_code ignored;
    for (auto& acceptor : acceptors_) acceptor->close(ignored);
  }
}

void AsioNetListener::doCancel() {
  const bool wasFailed = state_ == State::failed;
  std::error_code ignored;
  for (auto& acceptor : acceptors_) acceptor->close(ignored);
  for (auto& timer : retryTimers_) timer->cancel();
  if (state_ == State::cancelled || wasFailed) return;
  setState(State::cancelled, std::nullopt);
}

}  // namespace zyno
