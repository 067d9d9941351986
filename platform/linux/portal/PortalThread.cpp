// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalThread.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace zyno {

// Runs one loop that takes the posted commands as a batch, runs them, lets sd-bus process what is
// pending, then sleeps in poll() on the wake descriptor and the bus. Posting fills the queue under
// the mutex and then wakes the loop; quitting is itself a posted command, so it follows the work
// queued before it. Once the bus breaks, the loop serves commands alone.
PortalThread::PortalThread(sd_bus* bus, std::function<void()> onBusBroken)
    : bus_(bus), onBusBroken_(std::move(onBusBroken)) {
  thread_ = std::thread([this] { run(); });
}

PortalThread::~PortalThread() {
  if (thread_.joinable()) stop();
}

void PortalThread::post(std::function<void()> fn) {
  {
    std::lock_guard lock(commandMutex_);
    commands_.push_back(std::move(fn));
  }
  wake_.notify();
}

void PortalThread::stop(std::function<void()> last) {
  ZYNO_DCHECK_NOT_OWNED(owned_);
  post([this, last = std::move(last)] {
    if (last) last();
    quit_ = true;
  });
  thread_.join();
}

void PortalThread::retire(dbus::SlotPtr slot) {
  ZYNO_DCHECK_OWNED(owned_);
  if (slot) retired_.push_back(std::move(slot));
}

void PortalThread::run() {
  owned_.claim();
  while (!quit_) {
    std::deque<std::function<void()>> commands;
    {
      std::lock_guard lock(commandMutex_);
      commands.swap(commands_);
    }
    for (auto& command : commands) command();
    retired_.clear();
    if (quit_) break;
    std::vector<pollfd> fds{{wake_.fd(), POLLIN, 0}};
    int timeout = -1;
    if (busAlive_) {
      const int r = dbus::processPending(bus_);
      retired_.clear();
      if (r < 0) {
        busAlive_ = false;
        onBusBroken_();
      } else {
        const int events = sd_bus_get_events(bus_);
        if (events >= 0) fds.push_back({sd_bus_get_fd(bus_), short(events), 0});
        timeout = busTimeout();
      }
    }
    if (!commandsPending() && ::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      break;
    }
    // Drained before the next swap of the queue: a post that lands after that swap leaves the
    // descriptor readable, so the following poll() returns at once.
    wake_.drain();
  }
  retired_.clear();
  owned_.release();
}

bool PortalThread::commandsPending() {
  std::lock_guard lock(commandMutex_);
  return !commands_.empty();
}

int PortalThread::busTimeout() const {
  uint64_t until = 0;
  if (sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) return -1;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t now = uint64_t(ts.tv_sec) * 1'000'000 + uint64_t(ts.tv_nsec) / 1000;
  // Rounded up so poll() does not wake before the deadline: 1500 µs left gives 2499 / 1000 = 2 ms.
  // Past the one-minute cap the loop just computes it again.
  return until <= now ? 0 : int(std::min<uint64_t>((until - now + 999) / 1000, 60000));
}

}  // namespace zyno
