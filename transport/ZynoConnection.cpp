// SPDX-License-Identifier: GPL-3.0-or-later
#include "transport/ZynoConnection.h"

#include <algorithm>

#include "base/Log.h"

namespace zyno {

// Carries typed frames both ways over one network connection. Sending counts a frame against this
// connection's cap, then against the shared budget, and gives the bytes back in the completion.
// Receiving alternates between an exact header read and body reads in pieces, each started from
// the callback of the one before, beginning when the connection is ready. Errors, a peer that
// closes and cancellation all meet in finish(); overflow() only cancels and lets the state handler
// lead there.
std::shared_ptr<ZynoConnection> ZynoConnection::create(std::shared_ptr<NetConnection> connection,
                                                       std::shared_ptr<SerialQueue> queue,
                                                       std::shared_ptr<SendBudget> budget) {
  return std::shared_ptr<ZynoConnection>(
      new ZynoConnection(std::move(connection), std::move(queue), std::move(budget)));
}

ZynoConnection::ZynoConnection(std::shared_ptr<NetConnection> connection,
                               std::shared_ptr<SerialQueue> queue,
                               std::shared_ptr<SendBudget> budget)
    : connection_(std::move(connection)), queue_(std::move(queue)), budget_(std::move(budget)) {}

ZynoConnection::~ZynoConnection() {
  // Completions that run after this object is gone skip their release, so whatever is still
  // counted is dropped here. The entry is keyed by this address, which a later connection may
  // reuse.
  if (budget_) budget_->forget(this);
}

void ZynoConnection::start() {
  // This object owns the connection, which holds the handler, so a strong reference in the handler
  // would keep both alive.
  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  connection_->setStateHandler(
      [weak](NetConnection::State state, const std::optional<NetError>& error) {
        if (auto self = weak.lock()) self->handleState(state, error);
      });
  connection_->start(queue_);
}

bool ZynoConnection::send(FrameType type, ByteView payload, std::function<void()> sent) {
  if (payload.size() > maxPayloadLength) return false;
  if (!accepting()) return false;
  const auto length = static_cast<int64_t>(payload.size() + headerLength);
  // The check and the addition share one lock, so two threads sending at once cannot both take the
  // last free bytes.
  const bool fits = pending_.withLock([length](int64_t& pending) {
    if (pending + length > maxQueuedBytes) return false;
    pending += length;
    return true;
  });
  if (!fits) {
    overflow("it left more than 64 MiB unread");
    return false;
  }
  if (budget_) {
    auto largest = budget_->charge(this, weak_from_this(), length);
    if (largest) largest->overflow("it held the most of what all connections left unread");
    // When this connection is the one chosen, the frame is not handed over and no completion will
    // come, so both counts are undone here. When another is chosen, this frame goes ahead.
    if (largest.get() == this) {
      pending_.withLock([length](int64_t& pending) { pending -= length; });
      budget_->release(this, length);
      return false;
    }
  }
  Bytes frame;
  frame.reserve(payload.size() + headerLength);
  frame.push_back(static_cast<uint8_t>(type));
  appendBE(frame, static_cast<uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());

  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  // Errors are left to the state handler and the read loop; the completion
  // only releases the bytes.
  connection_->send(std::move(frame),
                    [weak, length, sent = std::move(sent)](const std::optional<NetError>&) {
                      if (auto self = weak.lock()) {
                        self->pending_.withLock([length](int64_t& pending) { pending -= length; });
                        if (self->budget_) self->budget_->release(self.get(), length);
                      }
                      // Outside the check above, so the caller is told even when this object no
                      // longer exists.
                      if (sent) sent();
                    });
  return true;
}

void ZynoConnection::overflow(const char* why) {
  // The exchange lets one caller through, so several threads overflowing together give one log
  // line and one cancel. From here accepting() is false, even before finish() has run on the
  // queue.
  if (overflowed_.exchange(true, std::memory_order_acq_rel)) return;
  log("Zyno: closing the connection of " + connection_->remoteEndpoint() + ": " + why);
  // The cancel ends the connection through the state handler, on the queue.
  connection_->cancel();
}

int64_t ZynoConnection::pendingBytes() const {
  const auto unsent = connection_->unsentBytes();
  const int64_t pending = pending_.copy();
  return unsent ? pending + *unsent : pending;
}

void ZynoConnection::handleState(NetConnection::State state, const std::optional<NetError>& error) {
  switch (state) {
    case NetConnection::State::setup:
    case NetConnection::State::preparing: break;
    case NetConnection::State::ready:
      if (onReady) onReady();
      // Reading starts after onReady, so no frame can be delivered ahead of it.
      receiveHeader();
      break;
    case NetConnection::State::waiting:
    case NetConnection::State::failed:
      finish(error ? error : std::optional<NetError>(NetError("net", 0, "connection failed")));
      break;
    case NetConnection::State::cancelled: finish(std::nullopt); break;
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
          // The length starts after the type byte: length bytes 00 01 00 00 announce 65536.
          const auto length = readBE<uint32_t>(content, 1);
          if (length > maxPayloadLength) {
            self->finish(std::nullopt);
          } else if (length > 0) {
            self->bodyType_ = type;
            self->bodyLength_ = length;
            self->body_ = Bytes{};
            self->receiveBody();
          } else {
            // An empty payload needs no body read and is delivered at once.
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

void ZynoConnection::receiveBody() {
  const size_t wanted = std::min(bodyLength_ - body_.size(), bodyChunkLength);
  std::weak_ptr<ZynoConnection> weak = weak_from_this();
  connection_->receive(
      wanted, wanted,
      [weak, wanted](Bytes content, bool /*isComplete*/, const std::optional<NetError>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
          self->finish(error);
          return;
        }
        if (content.size() != wanted) {
          // Ended inside the body: the partial payload is not delivered.
          self->finish(std::nullopt);
          return;
        }
        Bytes& body = self->body_;
        if (body.empty()) {
          body = std::move(content);
        } else {
          // Doubling, but never past the announced length, so the finished
          // body holds no spare capacity.
          if (body.capacity() < body.size() + content.size()) {
            // For a length of 200000 the pieces are 65536 three times, then 3392. With capacity
            // equal to size after the first piece, the second reserves 131072; the third would
            // double to 262144 but is held to 200000, and the last fits without another
            // allocation.
            body.reserve(std::min<size_t>(
                self->bodyLength_, std::max(body.size() + content.size(), 2 * body.capacity())));
          }
          body.insert(body.end(), content.begin(), content.end());
        }
        if (body.size() < self->bodyLength_) {
          self->receiveBody();
          return;
        }
        // The body is moved out before the callback, since onFrame may end the connection and
        // finish() resets body_. The receiveHeader() after it then sees closed_ and stops.
        Bytes payload = std::move(body);
        body = Bytes{};
        // Frames of types this host does not know are read in full and dropped.
        if (self->bodyType_ && self->onFrame) self->onFrame(*self->bodyType_, std::move(payload));
        self->receiveHeader();
      });
}

void ZynoConnection::finish(const std::optional<NetError>& error) {
  // Relaxed order is enough because closed_ is written only here, on the queue.
  if (closed_.load(std::memory_order_relaxed)) return;
  closed_.store(true, std::memory_order_release);
  body_ = Bytes{};
  // The handler is removed first so that the cancel below is not reported back here. With closed_
  // already set, a send made from onClose returns false.
  connection_->setStateHandler(nullptr);
  if (connection_->state() != NetConnection::State::cancelled) connection_->cancel();
  if (onClose) onClose(error);
}

}  // namespace zyno
