#pragma once
// One client connection as a stream of typed frames: a one-byte FrameType, a
// 32-bit big-endian payload length, then the payload. This is the only code
// that knows the frame header.
//
// Threads: onReady, onFrame and onClose run on `queue`, one at a time.
// start(), send() and pendingBytes() may be called from any thread. The owner assigns the callbacks before start(); they are never
// cleared. Destroying the object does not cancel the connection: the owner
// ends it with connection->cancel(), which leads to exactly one onClose with
// no error.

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

namespace zyno {

class ZynoConnection : public std::enable_shared_from_this<ZynoConnection> {
 public:
  // The largest payload length a receiver accepts (32 MiB); a larger announced
  // length ends the connection.
  static constexpr uint32_t maxPayloadLength = 33'554'432;
  static constexpr size_t headerLength = 5;

  static std::shared_ptr<ZynoConnection> create(std::shared_ptr<NetConnection> connection,
                                                std::shared_ptr<SerialQueue> queue);

  // Installs the state handler and starts the connection on `queue`. Call
  // once, after assigning the callbacks; any thread.
  void start();

  // Frames and sends one payload; never reports an error. After the
  // connection has finished the payload is dropped. Any thread.
  void send(FrameType type, ByteView payload);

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
  ZynoConnection(std::shared_ptr<NetConnection> connection, std::shared_ptr<SerialQueue> queue);

  void handleState(NetConnection::State state, const std::optional<NetError>& error);
  void receiveHeader();
  void receiveBody(std::optional<FrameType> type, uint32_t length);
  // The single way the connection ends; idempotent, so onClose runs at most once.
  void finish(const std::optional<NetError>& error);

  const std::shared_ptr<NetConnection> connection_;
  const std::shared_ptr<SerialQueue> queue_;
  Guarded<int64_t> pending_{0};
  // Written only by finish() on the queue; read by send() on any thread.
  std::atomic<bool> closed_{false};
};

}  // namespace zyno
