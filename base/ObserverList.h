// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A list of callbacks an owner calls when something it publishes changes.
// add() returns an ObserverToken; the observer stays registered for as long
// as its token lives, and dropping (or reset()ting) the token removes it, so
// no observer is called after its token is gone.
//
// Thread rule: add, notify, size and every token of the list's observers run
// on the owner's queue (the owner checks that, as its header states). A
// watcher thread hands a change over by posting weakNotifier()'s callable to
// that queue: taking the callable is safe on any thread, and the call does
// nothing once the list is gone.
// An owner whose observers each live on a queue of their own, told from a
// thread of the owner's, uses QueuedObserverList, which returns the same
// token.
//
// notify() calls the observers in the order they were added. During it an
// observer may drop its own token or another's (a dropped one is not called
// again, not even later in the same round), add an observer (called from the
// next notification on), or destroy the owner of the list (the round goes on
// with the observers still registered). A token may outlive its list; it then
// removes nothing.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zyno {

namespace detail {
// What a token needs of any list, whatever its arguments.
class ObserverRegistry {
 public:
  virtual void remove(uint64_t id) = 0;

 protected:
  ~ObserverRegistry() = default;
};
}  // namespace detail

class ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(std::weak_ptr<detail::ObserverRegistry> registry, uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  ObserverToken(ObserverToken&& other) noexcept
      : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}
  ObserverToken& operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
      reset();
      registry_ = std::move(other.registry_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  ~ObserverToken() { reset(); }

  // Removes the observer now; an empty token does nothing.
  void reset() {
    auto registry = std::exchange(registry_, {}).lock();
    if (registry) registry->remove(id_);
    id_ = 0;
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  std::weak_ptr<detail::ObserverRegistry> registry_;
  uint64_t id_ = 0;
};

template <typename... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  ObserverList() : state_(std::make_shared<State>()) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  [[nodiscard]] ObserverToken add(Callback callback) {
    const uint64_t id = ++state_->lastId;
    state_->entries.push_back({id, std::make_shared<Callback>(std::move(callback))});
    return ObserverToken(state_, id);
  }

  void notify(Args... args) { State::notify(state_, args...); }

  // Observers registered now.
  size_t size() const { return state_->entries.size(); }

  // A callable (with the arguments of notify) that notifies this list while
  // it lives, and does nothing after.
  auto weakNotifier() const {
    return [weak = std::weak_ptr<State>(state_)](Args... args) {
      if (auto state = weak.lock()) State::notify(state, args...);
    };
  }

 private:
  struct Entry {
    uint64_t id;
    std::shared_ptr<Callback> callback;
  };

  struct State final : detail::ObserverRegistry {
    std::vector<Entry> entries;
    uint64_t lastId = 0;

    void remove(uint64_t id) override {
      std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
    }

    // `state` is held for the round, so an observer may end the list's owner
    // (whose member the reference may be): the copy is the point.
    static void notify(const std::shared_ptr<State>& state, Args... args) {
      auto keep = state;  // NOLINT(performance-unnecessary-copy-initialization)
      // Entries stay sorted by id and ids only grow, so walking by id skips
      // what was added in this round and finds where to go on after any
      // removal.
      const uint64_t last = keep->lastId;
      uint64_t after = 0;
      while (true) {
        auto next = std::upper_bound(keep->entries.begin(), keep->entries.end(), after,
                                     [](uint64_t id, const Entry& e) { return id < e.id; });
        if (next == keep->entries.end() || next->id > last) return;
        after = next->id;
        // Held for the call: an observer that drops its own token must not
        // destroy the callable it is running in.
        auto callback = next->callback;
        (*callback)(args...);
      }
    }
  };

  std::shared_ptr<State> state_;
};

}  // namespace zyno
