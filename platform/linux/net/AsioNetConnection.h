// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// NetConnection on Asio and OpenSSL: one TLS stream over TCP, run on an
// AsioQueue. A server connection comes from AsioNetListener; a client
// connection is made with createClient and connects when started.
//
// Lifetime: release it before its queue shuts down (what the queue's pending
// work still holds is released by the shutdown itself).
//
// It never reports `waiting`: a client connect that finds no route fails at
// once, which is what the framed connection does with waiting anyway. A
// cancel is graceful: sends made before it are handed over and TLS says
// close_notify, within a short bound, before the socket closes.
//
// Threads: as NetConnection says. The object keeps itself alive while an
// operation is outstanding; once failed or cancelled it lets go of its socket.

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/AsioQueue.h"
#include "platform/NetConnection.h"
#include "platform/NetParameters.h"
#include "platform/linux/net/TlsContext.h"

namespace zyno {

class AsioNetConnection final : public NetConnection,
                                public std::enable_shared_from_this<AsioNetConnection> {
 public:
  // A socket accepted on `queue`'s context; `tls` is the listener's server
  // context. Only `parameters`' TCP settings and time-out are used.
  static std::shared_ptr<AsioNetConnection> createAccepted(std::shared_ptr<AsioQueue> queue,
                                                           std::shared_ptr<TlsContext> tls,
                                                           asio::ip::tcp::socket socket,
                                                           const NetParameters& parameters);

  // A client connection to `host` (a name or an address) and `port`, secured
  // with `parameters`; nothing happens before start(). Throws zyno::Error for
  // parameters TLS cannot use. Any thread.
  static std::shared_ptr<AsioNetConnection> createClient(std::shared_ptr<AsioQueue> queue,
                                                         std::string host, uint16_t port,
                                                         const NetParameters& parameters);

  ~AsioNetConnection() override;

  void setStateHandler(StateHandler handler) override;
  // Only the queue the connection was made for is accepted.
  void start(std::shared_ptr<SerialQueue> queue) override;
  State state() const override { return state_.load(); }
  void receive(size_t minimum, size_t maximum, ReceiveCompletion completion) override;
  void send(Bytes bytes, SendCompletion completion) override;
  void cancel() override;
  std::optional<uint32_t> unsentBytes() const override;
  std::string remoteEndpoint() const override;

 private:
  using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
  struct Write {
    Bytes bytes;
    SendCompletion completion;
  };
  struct Receive {
    size_t minimum;
    size_t maximum;
    ReceiveCompletion completion;
  };

  AsioNetConnection(std::shared_ptr<AsioQueue> queue, std::shared_ptr<TlsContext> tls,
                    asio::ip::tcp::socket socket, const NetParameters& parameters);

  // Everything below runs on the queue.
  void begin();
  void connect();
  void handshake();
  void becomeReady();
  void setState(State state, const std::optional<NetError>& error);
  void fail(const std::error_code& error);
  void doCancel();
  // Completes the receive that is waiting, queued or reading, with `error`.
  void failReceives(const NetError& error);
  void noteSocket();
  void startRead(Receive receive);
  void enqueue(Write write);
  void writeNext();
  void finishClosing();
  // Also run by the destructor, on whatever thread drops the last reference.
  void closeSocket();

  const std::shared_ptr<AsioQueue> queue_;
  const std::shared_ptr<TlsContext> tls_;
  NetParameters parameters_;  // without the key, which lives in tls_
  std::string host_;
  uint16_t port_ = 0;

  Stream stream_;
  asio::steady_timer timer_;
  std::atomic<State> state_{State::setup};
  bool started_ = false;

  std::optional<Receive> receive_;    // asked for before ready
  ReceiveCompletion readCompletion_;  // of the read in flight; empty once answered
  bool reading_ = false;
  Bytes readBuffer_;

  std::deque<Write> writes_;
  bool writing_ = false;
  bool closing_ = false;       // cancelled: finish the writes, close_notify, close
  bool shuttingDown_ = false;  // close_notify under way

  mutable std::mutex mutex_;  // guards handler_, fd_ and remote_
  StateHandler handler_;
  int fd_ = -1;  // the socket while open, for the unsent-byte count
  std::string remote_;
};

}  // namespace zyno
