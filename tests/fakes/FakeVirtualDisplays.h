// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Virtual displays that become FakeDisplays entries (to the right of the
// others) and FakeScreenCapture displays while they exist, with a change
// notification each time one comes or goes, as the real server raises. Records every call. Main
// thread, like the real service; the fake must outlive its handles.

#include <memory>
#include <string>
#include <vector>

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
  // Names of displays a crashed run left; removeLeftovers() takes its own.
  std::vector<std::string> leftovers;
  // "create <name> <w>x<h>", "remove <id>", "removeLeftovers <name>", in order.
  std::vector<std::string> calls;
  std::vector<VirtualDisplayMode> lastModes;

  std::unique_ptr<VirtualDisplay> create(const std::string& name,
                                         const std::vector<VirtualDisplayMode>& modes) override;
  int removeLeftovers(const std::string& name) override;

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
};

}  // namespace zyno::test
