// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Displays the test sets up. Any thread. notifyChanged() posts every live
// observer's handler onto the queue it gave, as the real service would.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/QueuedObserverList.h"
#include "platform/Displays.h"

namespace zyno::test {

struct FakeDisplay {
  DisplayID id = 0;
  Rect bounds;
  std::optional<Size> modePixelSize;  // nothing: the mode cannot be read
  std::optional<std::string> name;
};

class FakeDisplays : public Displays {
 public:
  FakeDisplays() = default;
  // The first display is the main one unless `main` says otherwise.
  explicit FakeDisplays(std::vector<FakeDisplay> displays, std::optional<DisplayID> main = {});

  void set(std::vector<FakeDisplay> displays, std::optional<DisplayID> main = {});
  void add(FakeDisplay display);
  void remove(DisplayID id);
  // Posts the change handlers; does not change anything by itself.
  void notifyChanged();
  int observerCount() const;

  std::vector<DisplayID> activeDisplayIDs() override;
  std::optional<Rect> bounds(DisplayID id) override;
  // The main display's id even when no display is active (0 when none was set).
  DisplayID mainDisplayID() override;
  std::optional<Size> modePixelSize(DisplayID id) override;
  std::optional<std::string> name(DisplayID id) override;
  ObserverToken observeChanges(SerialQueue& queue, std::function<void()> onChange) override;

 private:
  std::optional<FakeDisplay> find(DisplayID id) const;

  mutable std::mutex mutex_;
  std::vector<FakeDisplay> displays_;
  DisplayID main_ = 0;
  QueuedObserverList<> observers_;
};

}  // namespace zyno::test
