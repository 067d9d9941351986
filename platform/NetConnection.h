// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One TLS-secured TCP stream: accepted by a NetListener or made as a client.
// A connection is created idle; start() runs the connect (client) and the TLS
// handshake and then reports `ready`.
//
// Threads: receive() is called on the queue the connection was started on;
// the state handler and every completion (receive and send) run on that
// queue, one at a time. Everything else may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Error.h"
#include "base/SerialQueue.h"

namespace zyno {

// Errors carry the domain "posix" (code = errno value), "tls" (an OpenSSL
// reason code) or "net" (other failures of the network layer).
using NetError = Error;

class NetConnection {
 public:
  // setup: created, not started; preparing: connecting or in the handshake;
  // ready: secured, data may flow; waiting: no usable network path to the
  // peer; failed: ended by an error; cancelled: ended by cancel(). failed and
  // cancelled are final.
  enum class State { setup, preparing, ready, waiting, failed, cancelled };

  // The error is present for waiting and failed.
  using StateHandler = std::function<void(State, const std::optional<NetError>&)>;
  // `content` holds at least the minimum asked for, unless the stream ended
  // (`isComplete`, content possibly shorter or empty) or an error is present.
  using ReceiveCompletion =
      std::function<void(Bytes content, bool isComplete, const std::optional<NetError>& error)>;
  using SendCompletion = std::function<void(const std::optional<NetError>& error)>;

  virtual ~NetConnection() = default;

  // Replaces the state handler; an empty function removes it. A change of
  // state goes to the handler installed when it is delivered, so after this
  // returns (on the queue) the old handler hears nothing more.
  virtual void setStateHandler(StateHandler handler) = 0;

  // Starts the connection on `queue`; call once. The work happens on the
  // queue, so this may be called from any thread. A real implementation may
  // accept only the queue it was made for (it throws zyno::Error otherwise).
  virtual void start(std::shared_ptr<SerialQueue> queue) = 0;

  virtual State state() const = 0;

  // Reads between `minimum` and `maximum` bytes (equal values ask for an exact
  // count). At most one receive is outstanding at a time. Once the connection
  // has failed or was cancelled, the completion reports an error.
  virtual void receive(size_t minimum, size_t maximum, ReceiveCompletion completion) = 0;

  // Queues bytes for sending. Sends go out in call order and never interleave;
  // the completion runs once all the bytes have been handed to the kernel, or
  // with an error once they never will be. Any thread.
  virtual void send(Bytes bytes, SendCompletion completion) = 0;

  // Ends the connection: the state becomes cancelled (reported to the state
  // handler), outstanding operations complete with an error. Idempotent; any
  // thread.
  virtual void cancel() = 0;

  // Bytes the kernel holds that it has not sent yet, or nothing while there is
  // no socket. Bytes still waiting in this object's own write queue are not
  // counted. Any thread.
  virtual std::optional<uint32_t> unsentBytes() const = 0;

  // The peer's address and port for humans ("[::1]:51234"); empty when unknown.
  virtual std::string remoteEndpoint() const = 0;
};

}  // namespace zyno
