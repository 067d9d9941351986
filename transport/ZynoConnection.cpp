#include "transport/ZynoConnection.h"

#include <cassert>

namespace zyno {

std::shared_ptr<ZynoConnection> ZynoConnection::create(std::shared_ptr<NetConnection> connection,
                                                       std::shared_ptr<SerialQueue> queue) {
  return std::shared_ptr<ZynoConnection>(
      new ZynoConnection(std::move(connection), std::move(queue)));
}

ZynoConnection::ZynoConnection(std::shared_ptr<NetConnection> connection,
                               std::shared_ptr<SerialQueue> queue)
    : connection_(std::move(connection)), queue_(std::move(queue)) {}

void ZynoConnection::start() {
  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  connection_->setStateHandler(
      [weak](NetConnection::State state, const std::optional<NetError>& error) {
        if (auto self = weak.lock()) self->handleState(state, error);
      });
  connection_->start(queue_);
}

void ZynoConnection::send(FrameType type, ByteView payload) {
  if (closed_.load(std::memory_order_acquire)) return;
  assert(payload.size() <= UINT32_MAX);
  const auto length = static_cast<int64_t>(payload.size() + headerLength);
  Bytes frame;
  frame.reserve(payload.size() + headerLength);
  frame.push_back(static_cast<uint8_t>(type));
  appendBE(frame, static_cast<uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());

  pending_.withLock([length](int64_t& pending) { pending += length; });
  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  // Errors are left to the state handler and the read loop; the completion
  // only releases the bytes.
  connection_->send(std::move(frame), [weak, length](const std::optional<NetError>&) {
    if (auto self = weak.lock()) {
      self->pending_.withLock([length](int64_t& pending) { pending -= length; });
    }
  });
}

int64_t ZynoConnection::pendingBytes() const {
  const auto unsent = connection_->unsentBytes();
  const int64_t pending = pending_.copy();
  return unsent ? pending + *unsent : pending;
}

void ZynoConnection::handleState(NetConnection::State state,
                                 const std::optional<NetError>& error) {
  switch (state) {
    case NetConnection::State::setup:
    case NetConnection::State::preparing:
      break;
    case NetConnection::State::ready:
      if (onReady) onReady();
      receiveHeader();
      break;
    case NetConnection::State::waiting:
    case NetConnection::State::failed:
      finish(error ? error : std::optional<NetError>(NetError("net", 0, "connection failed")));
      break;
    case NetConnection::State::cancelled:
      finish(std::nullopt);
      break;
  }
}

void ZynoConnection::receiveHeader() {
  // A callback may have ended the connection; nothing more is read then.
  if (closed_.load(std::memory_order_relaxed)) return;
  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  connection_->receive(
      headerLength, headerLength,
      [weak](Bytes content, bool /*isComplete*/, const std::optional<NetError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
          self->finish(error);
          return;
        }
        if (content.size() == headerLength) {
          const auto type = frameType(content[0]);
          const auto length = readBE<uint32_t>(content, 1);
          if (length > maxPayloadLength) {
            self->finish(std::nullopt);
          } else if (length > 0) {
            self->receiveBody(type, length);
          } else {
            if (type && self->onFrame) self->onFrame(*type, Bytes{});
            self->receiveHeader();
          }
          return;
        }
        // The peer ended the stream inside or before a header. A short read
        // without an end of stream is never produced for an exact count;
        // should one arrive anyway, the stream can no longer be parsed, so it
        // ends the same way.
        self->finish(std::nullopt);
      });
}

void ZynoConnection::receiveBody(std::optional<FrameType> type, uint32_t length) {
  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  connection_->receive(
      length, length,
      [weak, type, length](Bytes content, bool /*isComplete*/, const std::optional<NetError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
          self->finish(error);
          return;
        }
        if (content.size() == length) {
          // Frames of types this host does not know are read in full and dropped.
          if (type && self->onFrame) self->onFrame(*type, std::move(content));
          self->receiveHeader();
          return;
        }
        // Ended inside the body: the partial payload is not delivered.
        self->finish(std::nullopt);
      });
}

void ZynoConnection::finish(const std::optional<NetError>& error) {
  if (closed_.load(std::memory_order_relaxed)) return;
  closed_.store(true, std::memory_order_release);
  connection_->setStateHandler(nullptr);
  if (connection_->state() != NetConnection::State::cancelled) connection_->cancel();
  if (onClose) onClose(error);
}

}  // namespace zyno
