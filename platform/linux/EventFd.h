// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An owned eventfd: how a thread that sleeps in poll() is woken by another
// (a stop, a new request, a frame to take). Non-blocking and close-on-exec;
// closed with its owner.
//
// notify() and the descriptor may be used from any thread; drain() by the
// thread that polls it.

namespace zyno {

class EventFd {
 public:
  // Throws Error when the kernel gives no descriptor (out of descriptors).
  EventFd();
  ~EventFd();
  EventFd(EventFd&& other) noexcept;
  EventFd& operator=(EventFd&& other) noexcept;
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  // For poll(): readable once notify() was called and until drain().
  int fd() const { return fd_; }
  // Adds one to the counter; never blocks (a counter at its limit is already readable).
  void notify() const;
  // Reads the counter back to zero; whether anything had been notified.
  bool drain() const;

 private:
  int fd_ = -1;
};

}  // namespace zyno
