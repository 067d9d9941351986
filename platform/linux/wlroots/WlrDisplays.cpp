// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrDisplays.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/QueuedObserverList.h"
#include "platform/linux/EventFd.h"
#include "platform/linux/wlroots/WaylandSupport.h"

namespace zyno {

namespace {

class WlrDisplaysImpl final : public Displays {
 public:
  explicit WlrDisplaysImpl(const std::string& socket)
      : display_(wayland::connect(socket)),
        globals_(std::make_unique<wayland::Globals>(display_.get())) {
    outputs_ = globals_->outputs();
    generation_ = globals_->generation();
    thread_ = std::thread([this] { run(); });
  }

  ~WlrDisplaysImpl() override {
    quit_.store(true);
    wake_.notify();
    thread_.join();
    globals_.reset();
  }

  std::vector<DisplayID> activeDisplayIDs() override {
    std::lock_guard lock(mutex_);
    std::vector<DisplayID> ids;
    for (const auto& o : outputs_) ids.push_back(o.globalName);
    return ids;
  }

  std::optional<Rect> bounds(DisplayID id) override {
    auto o = find(id);
    if (!o) return std::nullopt;
    return Rect{{double(o->x), double(o->y)}, {double(o->logicalWidth), double(o->logicalHeight)}};
  }

  DisplayID mainDisplayID() override {
    std::lock_guard lock(mutex_);
    return outputs_.empty() ? 0 : outputs_.front().globalName;
  }

  std::optional<Size> modePixelSize(DisplayID id) override {
    auto o = find(id);
    if (!o) return std::nullopt;
    return Size{double(o->pixelWidth), double(o->pixelHeight)};
  }

  std::optional<std::string> name(DisplayID id) override {
    auto o = find(id);
    if (!o) return std::nullopt;
    if (!o->description.empty()) return o->description;
    if (!o->name.empty()) return o->name;
    return std::nullopt;
  }

  ObserverToken observeChanges(SerialQueue& queue, std::function<void()> onChange) override {
    return observers_.add(queue, std::move(onChange));
  }

 private:
  std::optional<wayland::Output> find(DisplayID id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(outputs_.begin(), outputs_.end(),
                           [&](const auto& o) { return o.globalName == id; });
    if (it == outputs_.end()) return std::nullopt;
    return *it;
  }

  // The thread: dispatch output events; a new generation whose list differs
  // from the last one is a change.
  void run() {
    while (!quit_.load()) {
      const auto woke = wayland::waitAndDispatch(display_.get(), wake_.fd(), std::nullopt);
      if (woke == wayland::Wait::lost) return;
      if (globals_->generation() == generation_) continue;
      generation_ = globals_->generation();
      auto now = globals_->outputs();
      {
        std::lock_guard lock(mutex_);
        if (now == outputs_) continue;
        outputs_ = std::move(now);
      }
      observers_.notify();
    }
  }

  wayland::DisplayPtr display_;
  std::unique_ptr<wayland::Globals> globals_;  // the thread's, once it runs
  const EventFd wake_;
  std::atomic<bool> quit_{false};
  uint64_t generation_ = 0;  // the thread's

  std::mutex mutex_;
  std::vector<wayland::Output> outputs_;
  QueuedObserverList<> observers_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<Displays> WlrDisplays::create(const std::string& socket) {
  return std::make_shared<WlrDisplaysImpl>(socket);
}

}  // namespace zyno
