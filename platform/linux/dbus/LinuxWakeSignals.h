// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Wake-ups on Linux: logind's PrepareForSleep(false) on the system bus (the
// system resumed), and the X screen saver turning off on the served display
// (the screen woke). Either source may be missing; the other still reports.
//
// observe: main thread. Both sources are read on a thread of this object and
// delivered on the main queue, which must outlive this object. The watch
// starts with the first observer and is in place when observe returns; the
// destructor stops and joins the thread.

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"
#include "platform/WakeSignals.h"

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
  void watch();
  // Called on the watcher thread.
  void report();

  SerialQueue& mainQueue_;
  const std::string xDisplay_;
  ObserverList<> observers_;          // main queue
  std::unique_ptr<Sources> sources_;  // used only by the watcher thread once it runs
  std::thread watcher_;
  int stopFd_ = -1;
  bool watching_ = false;
};

}  // namespace zyno
