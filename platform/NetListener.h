// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TCP listener that hands out TLS connections (not yet started) secured with
// the parameters it was made with.
//
// Threads: a listener is made by a NetListenerFactory on any thread; its port
// is opened at once, so a port that cannot be taken is reported to the caller,
// which may then ask for any port. start() and the setters are called before
// the listener starts, on any thread; the state and new-connection handlers
// run on the listener's queue. port() and cancel() may be called from any
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Error.h"
#include "platform/NetConnection.h"
#include "platform/NetParameters.h"

namespace zyno {

class NetListener {
 public:
  // setup: made, not started; ready: accepting; failed: stopped by an error it
  // cannot recover from (running out of file descriptors is not such an error:
  // the listener waits and accepts again); cancelled: stopped by cancel().
  enum class State { setup, ready, failed, cancelled };

  using StateHandler = std::function<void(State, const std::optional<Error>&)>;
  // Each accepted connection, in state setup; the handler takes ownership.
  using NewConnectionHandler = std::function<void(std::shared_ptr<NetConnection>)>;

  virtual ~NetListener() = default;

  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;

  // Starts accepting on the listener's queue and reports ready there.
  virtual void start() = 0;

  // The port actually open (the system's choice when any port was asked for).
  virtual uint16_t port() const = 0;

  // Stops accepting and closes the port; when it returns the port is free
  // again (a new listener may take it at once). Connections already handed
  // out live on. The state becomes cancelled. Idempotent. From a thread other
  // than the listener's queue it waits for that queue.
  virtual void cancel() = 0;
};

class NetListenerFactory {
 public:
  static constexpr uint16_t anyPort = 0;

  virtual ~NetListenerFactory() = default;

  // Opens `port` (or a port of the system's choice for anyPort) on IPv6 and
  // IPv4 and returns the listener, not started. Throws zyno::Error when the
  // port cannot be opened (for example it is in use). Any thread.
  virtual std::shared_ptr<NetListener> makeListener(const NetParameters& parameters,
                                                    uint16_t port) = 0;
};

}  // namespace zyno
