// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/EventFd.h"

namespace zyno {

namespace {

using Clock = std::chrono::steady_clock;

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

int milliseconds(Clock::duration d) {
  if (d <= Clock::duration::zero()) return 0;
  // Rounded up: a poll that wakes a little early would only poll again.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

class Watchdog {
 public:
  Watchdog() : signals_(::signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC)) {
    if (signals_ < 0) {
      throw Error("signals", errno, std::string("signalfd: ") + std::strerror(errno));
    }
  }

  // Written by the early handler: write() is all a handler may do.
  EventFd early;
  // Readable once a stop came, for the main loop.
  EventFd toMain;
  // The first stop's signal; 0 before one.
  std::atomic<int> stopSignal{0};
  std::atomic<int> earlySignal{0};

  void addChild(pid_t child) {
    // A pidfd names that very process: signalling it after the main thread
    // has reaped the child reaches nobody, never a process that took its id.
    // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd < 0) return;  // already gone
    std::lock_guard lock(mutex_);
    children_.push_back(fd);
  }

  [[noreturn]] void run() {
    std::optional<Clock::time_point> deadline;
    for (;;) {
      pollfd fds[2] = {{signals_, POLLIN, 0}, {early.fd(), POLLIN, 0}};
      const int timeout = deadline ? milliseconds(*deadline - Clock::now()) : -1;
      ::poll(fds, 2, timeout);
      int stop = 0;
      signalfd_siginfo info;
      while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        stop = static_cast<int>(info.ssi_signo);
      }
      if (early.drain()) stop = earlySignal.load();
      if (stop != 0) {
        int none = 0;
        stopSignal.compare_exchange_strong(none, stop);
        toMain.notify();
        if (!deadline) deadline = Clock::now() + StopSignals::grace;
      }
      if (deadline && Clock::now() >= *deadline) hardStop(stopSignal.load());
    }
  }

 private:
  [[noreturn]] void hardStop(int signal) {
    log("Zyno: still not stopped " + std::to_string(StopSignals::grace.count()) +
        " ms after the stop signal; ending now");
    std::vector<int> children;
    {
      std::lock_guard lock(mutex_);
      children = children_;
    }
    for (int fd : children) ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0);
    const auto until = Clock::now() + StopSignals::childGrace;
    for (int fd : children) {
      pollfd p{fd, POLLIN, 0};  // readable once the child has ended
      ::poll(&p, 1, milliseconds(until - Clock::now()));
    }
    // Die by the signal, as a process that never caught it: its parent sees
    // what it expects of a stopped program.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }

  const sigset_t set_ = stopSet();
  const int signals_;
  std::mutex mutex_;
  std::vector<int> children_;
};

// Made once by catchEarly() and never destroyed: the watchdog watches until
// the process ends, its static destructors included.
Watchdog* watchdog = nullptr;
pid_t owner = 0;
volatile sig_atomic_t earlyStop = 0;

void noteStop(int signal) {
  // A child between fork and exec still has this handler: its stop is not ours.
  if (::getpid() != owner) return;
  const int saved = errno;
  earlyStop = 1;
  watchdog->earlySignal.store(signal);
  watchdog->early.notify();
  errno = saved;
}

}  // namespace

void StopSignals::catchEarly() {
  if (watchdog) return;
  watchdog = new Watchdog();
  owner = ::getpid();
  // Born with the signals blocked, so they reach the main thread's handler
  // until block(), and the signal fd after it.
  const sigset_t set = stopSet();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::thread thread([] {
    pthread_setname_np(pthread_self(), "zyno.stop");
    watchdog->run();
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  thread.detach();

  struct sigaction action {};
  action.sa_handler = noteStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopSignals::stopRequestedEarly() { return earlyStop != 0; }

void StopSignals::block() {
  const sigset_t set = stopSet();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    throw Error("signals", errno, "cannot block signals");
  }
}

void StopSignals::endAtHardStop(pid_t child) {
  if (watchdog) watchdog->addChild(child);
}

StopSignals::StopSignals(std::function<void(int)> onStop) : onStop_(std::move(onStop)) {
  if (!watchdog) throw Error("signals", EINVAL, "no stop watchdog: catchEarly() first");
  notifier_ = std::make_unique<QSocketNotifier>(watchdog->toMain.fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    if (watchdog->toMain.drain() && onStop_) onStop_(watchdog->stopSignal.load());
  });
}

StopSignals::~StopSignals() = default;

}  // namespace zyno
