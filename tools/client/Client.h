// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reference client's session with one host: connect, hello, print what
// arrives, acknowledge video, send the actions of the command line.
//
// Threads: everything runs on the client's network queue; finished() may be
// waited on from any thread.

#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "base/AsioQueue.h"
#include "base/RepeatingTimer.h"
#include "tools/client/AnnexBWriter.h"
#include "tools/client/ClientOptions.h"
#include "tools/client/VideoCheck.h"
#include "transport/ZynoConnection.h"

namespace zyno::client {

enum ExitCode : int { ok = 0, usageError = 2, connectFailed = 3, closedEarly = 4 };

class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> create(Options options, std::shared_ptr<AsioQueue> queue);

  void start();
  // Ends the session with `code` unless it has ended already. Any thread.
  void finish(int code);
  std::shared_future<int> finished() const { return finished_; }
  // Lets go of the connection; call on the client's queue before shutting the
  // queue down (what lives on a queue must not outlive it).
  void release();
  // After the queue has stopped: the decoding summary, and the snapshot when
  // one was asked for. Returns false when the snapshot could not be written.
  bool report();

 private:
  Client(Options options, std::shared_ptr<AsioQueue> queue);
  void sayHello();
  void handleFrame(FrameType type, const Bytes& payload);
  void handleControl(const Bytes& payload);
  void handleClose(const std::optional<NetError>& error);
  void runActions(size_t index);
  void countFrame();
  void send(const ControlMessage& message);

  Options options_;
  std::shared_ptr<AsioQueue> queue_;
  std::shared_ptr<ZynoConnection> connection_;
  std::optional<AnnexBWriter> videoOut_;
  std::optional<VideoCheck> video_;
  RepeatingTimer statsTimer_;
  bool welcomed_ = false;
  int64_t videoFrames_ = 0;
  std::promise<int> promise_;
  std::shared_future<int> finished_;
  std::atomic<bool> finishing_{false};
};

}  // namespace zyno::client
