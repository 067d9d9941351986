// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// logind as a desktop shell and the host use it, on a private system bus of
// the test's own: the Manager's GetSession and GetSessionByPID name one
// session, whatever the id or process; LockSession and UnlockSession send its
// Lock and Unlock signals, as logind asks the session's screen locker. The
// session has Id, Active, LockedHint and SetLockedHint (which announces the
// change with PropertiesChanged, as logind does) and the same Lock and Unlock
// methods; the user ("user/self") has it as its Display and only session.
// Served on a thread of its own; every method is safe from any
// thread.

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/EventFd.h"

namespace zyno::test {

class FakeLogind {
 public:
  static constexpr const char* sessionId = "c1";
  static constexpr const char* sessionPath = "/org/freedesktop/login1/session/c1";

  // Owns org.freedesktop.login1 on the bus at `address`. Throws
  // std::runtime_error when the bus cannot be reached or the name is taken.
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool lockedHint() const { return lockedHint_.load(); }
  // How often a peer called SetLockedHint (with either value).
  int setLockedHintCalls() const { return setLockedHintCalls_.load(); }
  // Sends the session's "Lock" or "Unlock" and returns once it is on its way.
  void send(const char* member);
  // Waits up to `limit` for LockedHint to be `value`.
  bool waitForLockedHint(bool value, std::chrono::milliseconds limit) const;

 private:
  static int onSetLockedHint(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onLockSignal(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onUnlockSignal(sd_bus_message* m, void* self, sd_bus_error* error);
  static int readLockedHint(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* self, sd_bus_error*);
  void serve();
  void queueSignal(const char* member);

  sd_bus* bus_ = nullptr;
  EventFd wake_;
  std::mutex mutex_;
  std::deque<std::string> pending_;  // signals to send, under mutex_
  bool hintChanged_ = false;         // under mutex_
  std::atomic<bool> lockedHint_{false};
  std::atomic<int> setLockedHintCalls_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zyno::test
