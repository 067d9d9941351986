// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeDisplays.h"

#include <algorithm>

namespace zyno::test {

// Serves a list of displays that the test edits, with one mutex over the list and the main id.
// Queries copy their answers out under that mutex. Edits tell no observer: after set(), add() or
// remove() a test calls notifyChanged() to have the change handlers posted.
FakeDisplays::FakeDisplays(std::vector<FakeDisplay> displays, std::optional<DisplayID> main) {
  set(std::move(displays), main);
}

void FakeDisplays::set(std::vector<FakeDisplay> displays, std::optional<DisplayID> main) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  // An empty list with no `main` given leaves the former main id in place.
  if (main) {
    main_ = *main;
  } else if (!displays_.empty()) {
    main_ = displays_.front().id;
  }
}

void FakeDisplays::add(FakeDisplay display) {
  std::lock_guard lock(mutex_);
  // Only a display added while the list is empty and no main id is set becomes the main one.
  if (displays_.empty() && main_ == 0) main_ = display.id;
  displays_.push_back(std::move(display));
}

void FakeDisplays::remove(DisplayID id) {
  std::lock_guard lock(mutex_);
  // main_ is left alone, even when it names the display removed here.
  std::erase_if(displays_, [id](const FakeDisplay& d) { return d.id == id; });
}

void FakeDisplays::notifyChanged() { observers_.notify(); }

int FakeDisplays::observerCount() const { return static_cast<int>(observers_.size()); }

// Takes no lock itself: callers already hold mutex_, which is not recursive.
std::optional<FakeDisplay> FakeDisplays::find(DisplayID id) const {
  for (const auto& d : displays_) {
    if (d.id == id) return d;
  }
  return std::nullopt;
}

std::vector<DisplayID> FakeDisplays::activeDisplayIDs() {
  std::lock_guard lock(mutex_);
  std::vector<DisplayID> ids;
  for (const auto& d : displays_) ids.push_back(d.id);
  return ids;
}

std::optional<Rect> FakeDisplays::bounds(DisplayID id) {
  std::lock_guard lock(mutex_);
  if (auto d = find(id)) return d->bounds;
  return std::nullopt;
}

DisplayID FakeDisplays::mainDisplayID() {
  std::lock_guard lock(mutex_);
  return main_;
}

std::optional<Size> FakeDisplays::modePixelSize(DisplayID id) {
  std::lock_guard lock(mutex_);
  if (auto d = find(id)) return d->modePixelSize;
  return std::nullopt;
}

std::optional<std::string> FakeDisplays::name(DisplayID id) {
  std::lock_guard lock(mutex_);
  if (auto d = find(id)) return d->name;
  return std::nullopt;
}

ObserverToken FakeDisplays::observeChanges(SerialQueue& queue, std::function<void()> onChange) {
  return observers_.add(queue, std::move(onChange));
}

}  // namespace zyno::test
