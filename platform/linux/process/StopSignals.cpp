// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "base/Error.h"

namespace zyno {

namespace {
volatile sig_atomic_t earlyStop = 0;
void noteStop(int) { earlyStop = 1; }
}  // namespace

void StopSignals::catchEarly() {
  struct sigaction action {};
  action.sa_handler = noteStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopSignals::stopRequestedEarly() { return earlyStop != 0; }

int StopSignals::block() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
    throw Error("signals", errno, "cannot block signals");
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw Error("signals", errno, std::string("signalfd: ") + std::strerror(errno));
  return fd;
}

StopSignals::StopSignals(int fd, std::function<void(int)> onStop)
    : fd_(fd),
      onStop_(std::move(onStop)),
      notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    signalfd_siginfo info;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (onStop_) onStop_(static_cast<int>(info.ssi_signo));
    }
  });
}

StopSignals::~StopSignals() {
  notifier_.reset();
  ::close(fd_);
}

}  // namespace zyno
