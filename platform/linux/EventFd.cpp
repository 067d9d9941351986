// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/EventFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/Error.h"

namespace zyno {

// Wraps a kernel counter that makes a descriptor readable, so that one thread can end another's
// poll(). Notifications add up until a drain takes them all at once. A descriptor of -1 marks an
// object that was moved from, which has nothing to close.
EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw Error("eventfd", errno, std::string("eventfd: ") + std::strerror(errno));
}

EventFd::~EventFd() {
  if (fd_ >= 0) ::close(fd_);
}

EventFd::EventFd(EventFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

EventFd& EventFd::operator=(EventFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void EventFd::notify() const {
  std::uint64_t one = 1;
  // EAGAIN means the counter is full, so the poller will wake anyway.
  [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

bool EventFd::drain() const {
  // After three notify() calls one read yields 3 and resets the counter; with none pending the
  // non-blocking read fails and the result is false.
  std::uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace zyno
