// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The portal session's own thread: it runs the commands other threads post
// and dispatches the bus connection's messages, sleeping in poll() between
// them. Every sd-bus call of the session happens here, so the connection
// needs no lock.
//
// Threads: post() from any thread; retire(), busAlive() and the bus
// callbacks on the thread itself (owned()); stop() from any other thread.

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ThreadCheck.h"
#include "platform/linux/EventFd.h"
#include "platform/linux/portal/PortalBus.h"

namespace zyno {

class PortalThread {
 public:
  // Starts the thread on `bus`, which must outlive it. `onBusBroken` runs on
  // the thread once, when the connection fails; the bus is not used again.
  PortalThread(sd_bus* bus, std::function<void()> onBusBroken);
  // Stops the thread, if stop() has not.
  ~PortalThread();
  PortalThread(const PortalThread&) = delete;
  PortalThread& operator=(const PortalThread&) = delete;

  // Runs `fn` on the thread, in the order posted.
  void post(std::function<void()> fn);
  // Runs `last` on the thread after what is posted, then ends the thread and
  // waits for it. Posts after this are dropped.
  void stop(std::function<void()> last = {});

  // A slot dropped inside its own callback: released once dispatch returns.
  void retire(dbus::SlotPtr slot);
  bool busAlive() const { return busAlive_; }
  const OwnedThread& owned() const { return owned_; }

 private:
  void run();
  bool commandsPending();
  // How long poll() may sleep for the bus's next timeout, in milliseconds.
  int busTimeout() const;

  sd_bus* const bus_;
  const std::function<void()> onBusBroken_;
  const EventFd wake_;
  OwnedThread owned_{"zyno.portal"};

  std::mutex commandMutex_;
  std::deque<std::function<void()>> commands_;

  // The thread's own.
  bool quit_ = false;
  bool busAlive_ = true;
  std::vector<dbus::SlotPtr> retired_;

  std::thread thread_;
};

}  // namespace zyno
