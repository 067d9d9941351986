// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Displays that exist only because we made them: once made, a virtual display
// is an ordinary display (listed by Displays, captured like any other) until
// its handle is dropped.
//
// Main thread only, handles included.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"
#include "platform/Displays.h"

namespace zyno {

struct VirtualDisplayMode {
  int width = 0;
  int height = 0;
  int refreshHz = 60;
  bool operator==(const VirtualDisplayMode&) const = default;
};

class VirtualDisplay {
 public:
  // Removes the display, if it still exists, and undoes what making it changed
  // (for instance a screen grown to hold it).
  virtual ~VirtualDisplay() = default;
  // Its id among Displays' ids.
  virtual DisplayID id() const = 0;
  // False once something else removed the display; it does not come back.
  virtual bool exists() = 0;
};

class VirtualDisplays {
 public:
  virtual ~VirtualDisplays() = default;
  // Makes a display called `name` showing the first of `modes`; the others are
  // offered where the platform lets a display switch modes. Nothing when it
  // cannot be made; nothing is left behind then.
  virtual std::unique_ptr<VirtualDisplay> create(const std::string& name,
                                                 const std::vector<VirtualDisplayMode>& modes) = 0;
  // Removes displays called `name` that no handle owns (a crashed run's),
  // restoring what they had changed as far as it can be told. Returns how many.
  virtual int removeLeftovers(const std::string& name) = 0;

  // Whether create() can tell yet if a display can be made. Most platforms
  // know from the start; one that learns it from the desktop (a portal's
  // first answer) is not ready until then, and create() makes nothing
  // meanwhile, so a "no" before then says nothing of the desktop.
  virtual bool ready() { return true; }
  // For a platform that was not ready: calls `onReady` on `queue` once it
  // is (soon, when it is by the time of the call), unless the token went
  // first. A platform ready from the start never calls it.
  [[nodiscard]] virtual ObserverToken observeReady(SerialQueue& /*queue*/,
                                                   std::function<void()> /*onReady*/) {
    return {};
  }
};

}  // namespace zyno
