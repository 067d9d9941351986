// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bytes queued for sending on all of the host's connections together.
// Each connection keeps its own cap; this bounds their sum, so that many
// connections that each stay under their cap cannot grow the host without
// end. Past the limit the connection holding the most is closed: it is the
// peer furthest behind, and closing it frees the most.
//
// Threads: any; the lock is held only for the bookkeeping, never across a
// call into a connection.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zyno {

class ZynoConnection;

class SendBudget {
 public:
  explicit SendBudget(int64_t limit) : limit_(limit) {}
  SendBudget(const SendBudget&) = delete;
  SendBudget& operator=(const SendBudget&) = delete;

  int64_t limit() const { return limit_; }
  // Bytes counted now: those of connections not already being closed for it.
  int64_t total() const;

 private:
  friend class ZynoConnection;

  // Counts `length` more bytes for `member`. When the total then passes the
  // limit, returns the member holding the most, whose bytes stop counting
  // (they are freed as it closes); the caller closes it.
  std::shared_ptr<ZynoConnection> charge(ZynoConnection* member,
                                         const std::weak_ptr<ZynoConnection>& weak, int64_t length);
  void release(ZynoConnection* member, int64_t length);
  // The member is gone; whatever it still held no longer counts.
  void forget(ZynoConnection* member);

  struct Member {
    std::weak_ptr<ZynoConnection> connection;
    int64_t bytes = 0;
    // Chosen to be closed: its bytes are no longer in the total.
    bool closing = false;
  };

  const int64_t limit_;
  mutable std::mutex mutex_;
  int64_t total_ = 0;
  std::unordered_map<ZynoConnection*, Member> members_;
};

}  // namespace zyno
