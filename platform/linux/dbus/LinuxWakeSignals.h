// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wake-ups on Linux: logind's PrepareForSleep(false) on the system bus (the
// system resumed), and the X screen saver turning off on the served display
// (the screen woke). Either source may be missing; the other still reports.
//
// observe: main thread. Both sources are read on a thread of this object and
// delivered on the main queue, which must outlive this object. The watch
// starts with the first observer and is in place when observe returns; the
// destructor stops and joins the thread (so never on that thread).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"
#include "base/ThreadCheck.h"
#include "platform/WakeSignals.h"
#include "platform/linux/EventFd.h"

namespace zyno {

class LinuxWakeSignals : public WakeSignals {
 public:
  // `xDisplay` empty means $DISPLAY.
  LinuxWakeSignals(SerialQueue& mainQueue, std::string xDisplay);
  ~LinuxWakeSignals() override;
  LinuxWakeSignals(const LinuxWakeSignals&) = delete;
  LinuxWakeSignals& operator=(const LinuxWakeSignals&) = delete;

  Token observe(std::function<void()> onWake) override;

 private:
  struct Sources;
  void startWatching();
  // The watcher thread's loop.
  void watch();
  // Watcher thread.
  void report();

  SerialQueue& mainQueue_;
  const std::string xDisplay_;
  ObserverList<> observers_;          // main queue
  std::unique_ptr<Sources> sources_;  // used only by the watcher thread once it runs
  OwnedThread watcherThread_{"zyno.wake-signals"};
  std::thread watcher_;
  std::optional<EventFd> stop_;
  bool watching_ = false;
};

}  // namespace zyno
