// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Moments the computer or its screen woke up: after them the displays may
// differ from what they were, though no display change was announced.

#include <functional>
#include <memory>

namespace zyno {

class WakeSignals {
 public:
  // Keeps an observation alive; destroying the last copy ends it. A call
  // already posted to the main queue may still run after that, so observers
  // capture their owner weakly.
  using Token = std::shared_ptr<void>;

  virtual ~WakeSignals() = default;

  // Calls `onWake` on the main queue each time the system resumed from sleep
  // or the screen came back from the screen saver. Main thread only.
  virtual Token observe(std::function<void()> onWake) = 0;
};

}  // namespace zyno
