// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Virtual displays that become FakeDisplays entries (to the right of the
// others) and FakeScreenCapture displays while they exist, with a change
// notification each time one comes or goes, as the real server raises.
// Records every call. Main thread, like the real service; the fake must
// outlive its handles.

#include <memory>
#include <string>
#include <vector>

#include "base/QueuedObserverList.h"
#include "platform/VirtualDisplays.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeScreenCapture.h"

namespace zyno::test {

class FakeVirtualDisplays : public VirtualDisplays {
 public:
  // Either may be null: the displays then exist only here.
  explicit FakeVirtualDisplays(FakeDisplays* displays = nullptr,
                               FakeScreenCapture* capture = nullptr)
      : displays_(displays), capture_(capture) {}

  // While set, create() makes nothing.
  bool failCreates = false;
  // While false, ready() is false and create() makes nothing: a platform
  // that has yet to learn whether it can make a display (see learn()).
  bool known = true;
  // Names of displays a crashed run left; removeLeftovers() takes its own.
  std::vector<std::string> leftovers;
  // "create <name> <w>x<h>", "remove <id>", "removeLeftovers <name>", in order.
  std::vector<std::string> calls;
  std::vector<VirtualDisplayMode> lastModes;

  std::unique_ptr<VirtualDisplay> create(const std::string& name,
                                         const std::vector<VirtualDisplayMode>& modes) override;
  int removeLeftovers(const std::string& name) override;
  bool ready() override { return known; }
  ObserverToken observeReady(SerialQueue& queue, std::function<void()> onReady) override;

  // The platform learns whether it can make displays (creates fail from now
  // on when it cannot) and tells observeReady()'s observers on their queues.
  void learn(bool canMake);

  // Displays made and not removed, gone or not.
  int liveCount() const;
  // Something else removes every live display (its handle stays).
  void terminateAll();

 private:
  struct Made {
    DisplayID id;
    bool exists = true;
  };
  class Handle;
  void drop(DisplayID id, bool notify);

  FakeDisplays* displays_;
  FakeScreenCapture* capture_;
  DisplayID nextID_ = 100;
  std::vector<std::shared_ptr<Made>> live_;
  QueuedObserverList<> readyObservers_;
};

}  // namespace zyno::test
