// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Moments the computer or its screen woke up: after them the displays may
// differ from what they were, though no display change was announced.

#include <functional>
#include <memory>

#include "base/ObserverList.h"

namespace zyno {

class WakeSignals {
 public:
  // Keeps an observation alive; dropping it ends it, and no call comes after
  // that, not even one already on its way to the main queue.
  using Token = ObserverToken;

  virtual ~WakeSignals() = default;

  // Calls `onWake` on the main queue each time the system resumed from sleep
  // or the screen came back from the screen saver. Main thread only.
  virtual Token observe(std::function<void()> onWake) = 0;
};

}  // namespace zyno
