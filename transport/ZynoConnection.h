// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One client connection as a stream of typed frames: a one-byte FrameType, a
// 32-bit big-endian payload length, then the payload. This is the only code
// that knows the frame header.
//
// Threads: onReady, onFrame and onClose run on `queue`, one at a time.
// start(), send() and pendingBytes() may be called from any thread. The owner
// assigns the callbacks before start(); they are never cleared. Destroying
// the object does not cancel the connection: the owner ends it with
// connection->cancel(), which leads to exactly one onClose with no error.
//
// Memory per connection is bounded: a body grows as its bytes arrive, so an
// announced length costs nothing until the peer sends it, and a peer that
// stops reading is closed once maxQueuedBytes wait for it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/Bytes.h"
#include "base/Guarded.h"
#include "base/SerialQueue.h"
#include "platform/NetConnection.h"
#include "protocol/FrameType.h"
#include "transport/SendBudget.h"

namespace zyno {

class ZynoConnection : public std::enable_shared_from_this<ZynoConnection> {
 public:
  // The largest payload length a receiver accepts (32 MiB); a larger announced
  // length ends the connection.
  static constexpr uint32_t maxPayloadLength = 33'554'432;
  static constexpr size_t headerLength = 5;
  // The most body bytes asked of the network in one read.
  static constexpr size_t bodyChunkLength = 65'536;
  // The most bytes of frames handed over and not yet sent (64 MiB). A send
  // that would pass it closes the connection, with one log line: the peer
  // is not reading, and holding more for it only grows the host.
  static constexpr int64_t maxQueuedBytes = 67'108'864;

  // `budget`, when given, is shared with the host's other connections; this
  // connection's queued bytes count towards it from the first send to its
  // destruction.
  static std::shared_ptr<ZynoConnection> create(std::shared_ptr<NetConnection> connection,
                                                std::shared_ptr<SerialQueue> queue,
                                                std::shared_ptr<SendBudget> budget = nullptr);
  ~ZynoConnection();

  // Installs the state handler and starts the connection on `queue`. Call
  // once, after assigning the callbacks; any thread.
  void start();

  // Frames and queues one payload for sending; errors of the network are
  // left to onClose. Returns false when nothing was queued: the payload is
  // longer than maxPayloadLength (no peer would accept it; the connection
  // stays open), the connection has finished, or this frame would pass
  // maxQueuedBytes (the connection is then closed). A send that takes the
  // budget past its limit closes the connection holding the most, which may
  // be this one (nothing is queued then). Any thread.
  // `sent`, when given, runs on the connection's queue once the frame is in
  // the kernel or never will be; not at all when nothing was queued.
  bool send(FrameType type, ByteView payload, std::function<void()> sent = {});

  // Whether a send may still be queued: the connection has not finished and
  // has not passed maxQueuedBytes. Work meant only for the peer is not worth
  // doing otherwise. Any thread.
  bool accepting() const {
    return !closed_.load(std::memory_order_acquire) && !overflowed_.load(std::memory_order_acquire);
  }

  // Bytes of frames handed to the connection and not yet sent, plus what the
  // kernel still holds unsent. Any thread.
  int64_t pendingBytes() const;

  const std::shared_ptr<NetConnection>& connection() const { return connection_; }
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

  std::function<void()> onReady;
  std::function<void(FrameType, Bytes)> onFrame;
  // The error is absent for an orderly end (peer closed, cancel(), an
  // oversized frame).
  std::function<void(const std::optional<NetError>&)> onClose;

 private:
  ZynoConnection(std::shared_ptr<NetConnection> connection, std::shared_ptr<SerialQueue> queue,
                 std::shared_ptr<SendBudget> budget);

  void handleState(NetConnection::State state, const std::optional<NetError>& error);
  void receiveHeader();
  // Reads the next piece of the body announced by the last header.
  void receiveBody();
  // Closes the connection, once, when a send finds the queue or the
  // budget full; `why` ends the log line.
  void overflow(const char* why);
  // The single way the connection ends; idempotent, so onClose runs at most once.
  void finish(const std::optional<NetError>& error);

  const std::shared_ptr<NetConnection> connection_;
  const std::shared_ptr<SerialQueue> queue_;
  const std::shared_ptr<SendBudget> budget_;
  Guarded<int64_t> pending_{0};
  // Written only by finish() on the queue; read by send() on any thread.
  std::atomic<bool> closed_{false};
  std::atomic<bool> overflowed_{false};

  // The frame being read, on the queue only.
  std::optional<FrameType> bodyType_;
  uint32_t bodyLength_ = 0;
  Bytes body_;
};

}  // namespace zyno
