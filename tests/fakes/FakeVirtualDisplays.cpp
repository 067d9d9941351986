// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeVirtualDisplays.h"

#include <algorithm>

namespace zyno::test {

// Makes virtual displays as shared records and mirrors them into the display and capture fakes
// when those are given. create() adds the record and its mirrors, and destroying the returned
// handle takes both away. terminateAll() removes only the mirrors, so a record stays counted until
// its handle goes.
class FakeVirtualDisplays::Handle : public VirtualDisplay {
 public:
  Handle(FakeVirtualDisplays& owner, std::shared_ptr<Made> made)
      : owner_(owner), made_(std::move(made)) {}
  ~Handle() override {
    owner_.calls.push_back("remove " + std::to_string(made_->id));
    // After terminateAll() exists is already false, so no second change is announced.
    owner_.drop(made_->id, made_->exists);
    std::erase(owner_.live_, made_);
  }
  DisplayID id() const override { return made_->id; }
  bool exists() override { return made_->exists; }

 private:
  FakeVirtualDisplays& owner_;
  std::shared_ptr<Made> made_;
};

std::unique_ptr<VirtualDisplay> FakeVirtualDisplays::create(
    const std::string& name, const std::vector<VirtualDisplayMode>& modes) {
  std::string size = modes.empty() ? "?"
                                   : std::to_string(modes.front().width) + "x" +
                                         std::to_string(modes.front().height);
  calls.push_back("create " + name + " " + size);
  lastModes = modes;
  if (!known || failCreates || modes.empty()) return nullptr;
  auto made = std::make_shared<Made>(Made{nextID_++});
  live_.push_back(made);
  if (capture_) {
    auto listed = capture_->shareableDisplays();
    listed.push_back({made->id, modes.front().width, modes.front().height});
    capture_->setDisplays(listed);
  }
  if (displays_) {
    // Finds the rightmost edge: displays ending at 1920 and 3200 put the new one at x 3200, and
    // with none active it goes to 0.
    double right = 0;
    for (DisplayID id : displays_->activeDisplayIDs()) {
      if (auto b = displays_->bounds(id)) right = std::max(right, b->origin.x + b->size.width);
    }
    Size pixels{double(modes.front().width), double(modes.front().height)};
    displays_->add({made->id, Rect{{right, 0}, pixels}, pixels, name});
    // Comes after both lists are updated, so whoever is told finds the display in each.
    displays_->notifyChanged();
  }
  return std::make_unique<Handle>(*this, made);
}

int FakeVirtualDisplays::removeLeftovers(const std::string& name) {
  calls.push_back("removeLeftovers " + name);
  return static_cast<int>(std::erase(leftovers, name));
}

ObserverToken FakeVirtualDisplays::observeReady(SerialQueue& queue, std::function<void()> onReady) {
  // The answer is already in, and no later learn() may come to tell this observer.
  if (known) return readyObservers_.addAndTell(queue, std::move(onReady));
  return readyObservers_.add(queue, std::move(onReady));
}

void FakeVirtualDisplays::learn(bool canMake) {
  // Both flags are set before notifying, so an observer that calls create() meets the new answer.
  known = true;
  failCreates = !canMake;
  readyObservers_.notify();
}

int FakeVirtualDisplays::liveCount() const { return static_cast<int>(live_.size()); }

void FakeVirtualDisplays::terminateAll() {
  for (auto& made : live_) {
    if (!made->exists) continue;
    // Cleared before drop() notifies, so observers already see exists() as false.
    made->exists = false;
    drop(made->id, true);
  }
}

void FakeVirtualDisplays::drop(DisplayID id, bool notify) {
  if (!notify) return;
  if (capture_) {
    auto listed = capture_->shareableDisplays();
    std::erase_if(listed, [id](const CaptureDisplay& d) { return d.id == id; });
    capture_->setDisplays(listed);
  }
  if (!displays_) return;
  displays_->remove(id);
  displays_->notifyChanged();
}

}  // namespace zyno::test
