// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/net/AsioNetConnection.h"

#include <openssl/err.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <system_error>

#include "base/ThreadCheck.h"
#include "platform/linux/net/SocketOptions.h"

namespace zyno {
namespace {

// How long a cancelled connection may take to hand over the sends made before
// the cancel and to say close_notify; a peer that stops reading must not keep
// the socket open for ever.
constexpr auto closeBound = std::chrono::seconds(2);

NetError toNetError(const std::error_code& error) {
  if (error.category() == asio::error::get_ssl_category()) {
    return NetError("tls", ERR_GET_REASON(static_cast<unsigned long>(error.value())),
                    error.message());
  }
  if (error.category() == asio::ssl::error::get_stream_category()) {
    return NetError("tls", error.value(), error.message());
  }
  // Asio reports errno values in a category of its own.
  if (error.category() == asio::error::get_system_category() ||
      error.category() == std::system_category() || error.category() == std::generic_category()) {
    return NetError("posix", error.value(), error.message());
  }
  return NetError("net", error.value(), error.message());
}

NetError cancelledError() {
  return toNetError(std::make_error_code(std::errc::operation_canceled));
}

bool endOfStream(const std::error_code& error) {
  // A peer that closes TCP without close_notify ends the stream just the same:
  // frames are self-delimiting, so nothing can be cut off unnoticed.
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

bool isFinal(NetConnection::State state) {
  return state == NetConnection::State::failed || state == NetConnection::State::cancelled;
}

std::string describe(const asio::ip::tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
  return address.to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

std::shared_ptr<AsioNetConnection> AsioNetConnection::createAccepted(
    std::shared_ptr<AsioQueue> queue, std::shared_ptr<TlsContext> tls, asio::ip::tcp::socket socket,
    const NetParameters& parameters) {
  std::shared_ptr<AsioNetConnection> connection(
      new AsioNetConnection(std::move(queue), std::move(tls), std::move(socket), parameters));
  connection->noteSocket();
  return connection;
}

std::shared_ptr<AsioNetConnection> AsioNetConnection::createClient(
    std::shared_ptr<AsioQueue> queue, std::string host, uint16_t port,
    const NetParameters& parameters) {
  auto tls = TlsContext::create(parameters, TlsContext::Role::client);
  asio::ip::tcp::socket socket(queue->context());
  std::shared_ptr<AsioNetConnection> connection(
      new AsioNetConnection(std::move(queue), std::move(tls), std::move(socket), parameters));
  connection->host_ = std::move(host);
  connection->port_ = port;
  return connection;
}

AsioNetConnection::AsioNetConnection(std::shared_ptr<AsioQueue> queue,
                                     std::shared_ptr<TlsContext> tls, asio::ip::tcp::socket socket,
                                     const NetParameters& parameters)
    : queue_(std::move(queue)),
      tls_(std::move(tls)),
      parameters_(parameters),
      stream_(std::move(socket), tls_->context()),
      timer_(queue_->context()) {
  parameters_.preSharedKey.clear();
}

AsioNetConnection::~AsioNetConnection() {
  // Cancelling the timer and taking the mutex throw only when the system is
  // out of resources; a destructor has nobody to tell, and the socket closes
  // with the stream's own destructor regardless.
  try {
    closeSocket();
  } catch (const std::exception&) {
  }
}

void AsioNetConnection::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void AsioNetConnection::start(std::shared_ptr<SerialQueue> queue) {
  if (queue.get() != queue_.get()) {
    throw Error("net", 0, "A connection starts only on the queue it was made for");
  }
  queue_->post([self = shared_from_this()] { self->begin(); });
}

void AsioNetConnection::begin() {
  ZYNO_DCHECK_ON(queue_);
  if (started_ || isFinal(state_)) return;
  started_ = true;
  setState(State::preparing, std::nullopt);
  if (state_ != State::preparing) return;
  if (parameters_.connectionTimeout > Duration::zero()) {
    timer_.expires_after(parameters_.connectionTimeout);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error && self->state_ == State::preparing) {
        self->fail(std::make_error_code(std::errc::timed_out));
      }
    });
  }
  if (tls_->role() == TlsContext::Role::client) {
    connect();
  } else {
    handshake();
  }
}

void AsioNetConnection::connect() {
  ZYNO_DCHECK_ON(queue_);
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(queue_->context());
  resolver->async_resolve(
      host_, std::to_string(port_),
      [self = shared_from_this(), resolver](const std::error_code& error,
                                            asio::ip::tcp::resolver::results_type results) {
        if (self->state_ != State::preparing) return;
        if (error) {
          self->fail(error);
          return;
        }
        asio::async_connect(self->stream_.next_layer(), results,
                            [self](const std::error_code& error, const asio::ip::tcp::endpoint&) {
                              if (self->state_ != State::preparing) return;
                              if (error) {
                                self->fail(error);
                                return;
                              }
                              self->noteSocket();
                              self->handshake();
                            });
      });
}

void AsioNetConnection::handshake() {
  ZYNO_DCHECK_ON(queue_);
  const auto role = tls_->role() == TlsContext::Role::server ? asio::ssl::stream_base::server
                                                             : asio::ssl::stream_base::client;
  stream_.async_handshake(role, [self = shared_from_this()](const std::error_code& error) {
    if (self->state_ != State::preparing) return;
    if (error) {
      self->fail(error);
    } else {
      self->becomeReady();
    }
  });
}

void AsioNetConnection::becomeReady() {
  ZYNO_DCHECK_ON(queue_);
  timer_.cancel();
  setState(State::ready, std::nullopt);
  if (state_ != State::ready) return;  // the handler ended it
  if (receive_ && !reading_) {
    Receive receive = std::move(*receive_);
    receive_.reset();
    startRead(std::move(receive));
  }
  if (!writing_) writeNext();
}

void AsioNetConnection::setState(State state, const std::optional<NetError>& error) {
  ZYNO_DCHECK_ON(queue_);
  state_ = state;
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(state, error);
}

void AsioNetConnection::fail(const std::error_code& code) {
  ZYNO_DCHECK_ON(queue_);
  if (isFinal(state_)) return;
  const NetError error = toNetError(code);
  closeSocket();
  // The state handler hears the cause first; the completions that follow
  // carry the same error.
  setState(State::failed, error);
  failReceives(error);
  // The write in flight, if any, completes with its own aborted error.
  std::deque<Write> waiting;
  if (writing_ && !writes_.empty()) {
    waiting.assign(std::make_move_iterator(writes_.begin() + 1),
                   std::make_move_iterator(writes_.end()));
    writes_.erase(writes_.begin() + 1, writes_.end());
  } else {
    waiting.swap(writes_);
  }
  for (auto& write : waiting) write.completion(error);
}

void AsioNetConnection::failReceives(const NetError& error) {
  ZYNO_DCHECK_ON(queue_);
  if (receive_) {
    auto completion = std::move(receive_->completion);
    receive_.reset();
    completion({}, false, error);
  }
  if (readCompletion_) {
    auto completion = std::move(readCompletion_);
    readCompletion_ = nullptr;
    completion({}, false, error);
  }
}

void AsioNetConnection::cancel() {
  if (queue_->isCurrent()) {
    doCancel();
  } else {
    queue_->post([self = shared_from_this()] { self->doCancel(); });
  }
}

void AsioNetConnection::doCancel() {
  ZYNO_DCHECK_ON(queue_);
  if (isFinal(state_)) return;
  const bool established = state_ == State::ready;
  closing_ = true;
  setState(State::cancelled, std::nullopt);
  const NetError error = cancelledError();
  failReceives(error);
  if (!established) {
    // Nothing was ever sent on a connection still in its handshake.
    for (auto& write : writes_) write.completion(error);
    writes_.clear();
    closeSocket();
    return;
  }
  timer_.expires_after(closeBound);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error) self->closeSocket();
  });
  finishClosing();
}

void AsioNetConnection::finishClosing() {
  ZYNO_DCHECK_ON(queue_);
  // The sends made before the cancel go out first; then the read in flight is
  // stopped, since TLS shutdown must not run beside it.
  if (writing_ || !writes_.empty()) return;
  if (reading_) {
    std::error_code ignored;
    stream_.next_layer().cancel(ignored);
    return;
  }
  if (shuttingDown_) return;
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  shuttingDown_ = true;
  stream_.async_shutdown(
      [self = shared_from_this()](const std::error_code&) { self->closeSocket(); });
}

void AsioNetConnection::closeSocket() {
  std::error_code ignored;
  timer_.cancel();
  std::lock_guard lock(mutex_);
  fd_ = -1;
  stream_.lowest_layer().close(ignored);
}

void AsioNetConnection::noteSocket() {
  ZYNO_DCHECK_ON(queue_);
  std::error_code error;
  const auto endpoint = stream_.lowest_layer().remote_endpoint(error);
  std::lock_guard lock(mutex_);
  fd_ = stream_.lowest_layer().native_handle();
  if (!error) remote_ = describe(endpoint);
  SocketOptions::apply(fd_, parameters_);
}

void AsioNetConnection::receive(size_t minimum, size_t maximum, ReceiveCompletion completion) {
  if (!queue_->isCurrent()) {
    queue_->post([self = shared_from_this(), minimum, maximum, completion] {
      self->receive(minimum, maximum, completion);
    });
    return;
  }
  if (isFinal(state_)) {
    queue_->post([completion] { completion({}, false, cancelledError()); });
    return;
  }
  if (reading_ || receive_) {
    queue_->post([completion] {
      completion({}, false, NetError("net", EBUSY, "A receive is already outstanding"));
    });
    return;
  }
  Receive receive{minimum, std::max(minimum, maximum), std::move(completion)};
  if (state_ != State::ready) {
    receive_ = std::move(receive);
  } else {
    startRead(std::move(receive));
  }
}

void AsioNetConnection::startRead(Receive receive) {
  ZYNO_DCHECK_ON(queue_);
  reading_ = true;
  readCompletion_ = std::move(receive.completion);
  readBuffer_.resize(receive.maximum);
  const size_t atLeast = std::max<size_t>(receive.minimum, receive.maximum > 0 ? 1 : 0);
  asio::async_read(stream_, asio::buffer(readBuffer_), asio::transfer_at_least(atLeast),
                   [self = shared_from_this()](const std::error_code& error, size_t count) {
                     self->reading_ = false;
                     auto completion = std::move(self->readCompletion_);
                     self->readCompletion_ = nullptr;
                     if (self->closing_) {
                       self->finishClosing();
                       return;
                     }
                     if (!completion) return;  // answered when the connection failed
                     Bytes content = std::move(self->readBuffer_);
                     self->readBuffer_ = {};
                     content.resize(count);
                     if (!error) {
                       completion(std::move(content), false, std::nullopt);
                     } else if (endOfStream(error)) {
                       completion(std::move(content), true, std::nullopt);
                     } else {
                       const NetError failure = toNetError(error);
                       self->fail(error);
                       completion({}, false, failure);
                     }
                   });
}

void AsioNetConnection::send(Bytes bytes, SendCompletion completion) {
  // On the queue the send joins the write queue at once, so a cancel that
  // follows it there still lets it out.
  if (queue_->isCurrent()) {
    enqueue(Write{std::move(bytes), std::move(completion)});
    return;
  }
  queue_->post([self = shared_from_this(),
                write = Write{std::move(bytes), std::move(completion)}]() mutable {
    self->enqueue(std::move(write));
  });
}

void AsioNetConnection::enqueue(Write write) {
  ZYNO_DCHECK_ON(queue_);
  if (isFinal(state_)) {
    if (write.completion) write.completion(cancelledError());
    return;
  }
  writes_.push_back(std::move(write));
  if (state_ == State::ready && !writing_) writeNext();
}

void AsioNetConnection::writeNext() {
  ZYNO_DCHECK_ON(queue_);
  if (writes_.empty()) {
    if (closing_) finishClosing();
    return;
  }
  writing_ = true;
  asio::async_write(stream_, asio::buffer(writes_.front().bytes),
                    [self = shared_from_this()](const std::error_code& error, size_t) {
                      self->writing_ = false;
                      Write done = std::move(self->writes_.front());
                      self->writes_.pop_front();
                      if (error) {
                        const NetError failure = toNetError(error);
                        if (done.completion) done.completion(failure);
                        if (!isFinal(self->state_)) {
                          self->fail(error);
                        } else {
                          for (auto& write : self->writes_) {
                            if (write.completion) write.completion(failure);
                          }
                          self->writes_.clear();
                          self->closeSocket();
                        }
                        return;
                      }
                      if (done.completion) done.completion(std::nullopt);
                      // A completion that sent again has already started the next write.
                      if (self->state_ == State::failed || self->writing_) return;
                      self->writeNext();
                    });
}

std::optional<uint32_t> AsioNetConnection::unsentBytes() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return std::nullopt;
  return SocketOptions::unsentBytes(fd_);
}

std::string AsioNetConnection::remoteEndpoint() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

}  // namespace zyno
