// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The ObserverList of an owner that publishes from a thread of its own (a
// watcher, a bus loop): each observer names the SerialQueue it is told on,
// and notify() posts it a call there. Every member and every token is safe
// on any thread; add() returns the same ObserverToken as ObserverList.
//
// Guarantees:
// - Each observer gets the notifications in the order notify() was called,
//   and addAndTell()'s first call ahead of all of them.
// - Once its token is dropped (or reset()), an observer is not called again
//   and nothing more is posted to its queue. Dropping the token while the
//   observer runs on another thread waits for that call to return, so the
//   queue need only outlive the token, and whatever the callback uses only
//   its token's drop. An observer may drop its own token (or another's on its
//   queue) from inside its call. The thread that drops a token must not hold
//   anything that observer's running call waits for.
// - Dropping the token releases the callback (after its running call, if
//   any).
// - A token may outlive its list; the list going does not end its
//   observers: a call already posted still arrives while the token lives.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"

namespace zyno {

template <typename... Args>
class QueuedObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  QueuedObserverList() : shared_(std::make_shared<Shared>()) {}
  QueuedObserverList(const QueuedObserverList&) = delete;
  QueuedObserverList& operator=(const QueuedObserverList&) = delete;

  [[nodiscard]] ObserverToken add(SerialQueue& queue, Callback callback) {
    std::lock_guard lock(shared_->mutex);
    return addLocked(queue, std::move(callback));
  }

  // Adds an observer and posts it a first call with `now`. An owner that
  // holds its own lock around this and around every notify() of its state
  // has each observer see that state and then every change of it.
  [[nodiscard]] ObserverToken addAndTell(SerialQueue& queue, Callback callback, Args... now) {
    auto values = std::make_shared<const Values>(now...);
    std::lock_guard lock(shared_->mutex);
    ObserverToken token = addLocked(queue, std::move(callback));
    post(shared_->entries.back(), std::move(values));
    return token;
  }

  void notify(Args... args) {
    auto values = std::make_shared<const Values>(args...);
    // Posting under the lock keeps every observer's calls in the order of
    // the notifications, and a removal waits for a round that may post to it.
    std::lock_guard lock(shared_->mutex);
    for (const auto& entry : shared_->entries) post(entry, values);
  }

  // Observers registered now.
  size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->entries.size();
  }

 private:
  using Values = std::tuple<std::decay_t<Args>...>;
  struct Shared;

  // One observer; its token points here rather than at the list, so a token
  // still stops the calls already posted after the list has gone.
  struct Entry final : detail::ObserverRegistry {
    Entry(SerialQueue& queue, Callback callback, std::weak_ptr<Shared> list)
        : queue(queue), callback(std::move(callback)), list(std::move(list)) {}

    void remove(uint64_t) override {
      if (auto shared = list.lock()) shared->erase(this);
      // Its captures may hold tokens of their own: they go after the lock.
      Callback released;
      // Held by a running call: on another thread this waits for it; on
      // this one (a call that drops its own token) it is already ours.
      std::lock_guard lock(calling);
      active = false;
      if (depth == 0) released.swap(callback);
    }

    void call(const Values& values) {
      Callback released;
      std::lock_guard lock(calling);
      if (!active) return;
      ++depth;
      std::apply(callback, values);
      --depth;
      if (!active && depth == 0) released.swap(callback);
    }

    SerialQueue& queue;
    Callback callback;  // guarded by `calling`
    const std::weak_ptr<Shared> list;
    std::recursive_mutex calling;
    bool active = true;  // guarded by `calling`
    int depth = 0;       // guarded by `calling`
  };

  struct Shared {
    void erase(const Entry* entry) {
      std::lock_guard lock(mutex);
      std::erase_if(entries, [entry](const auto& e) { return e.get() == entry; });
    }

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
    uint64_t lastId = 0;
  };

  ObserverToken addLocked(SerialQueue& queue, Callback callback) {
    auto entry = std::make_shared<Entry>(queue, std::move(callback), shared_);
    shared_->entries.push_back(entry);
    return ObserverToken(std::weak_ptr<detail::ObserverRegistry>(entry), ++shared_->lastId);
  }

  static void post(const std::shared_ptr<Entry>& entry, std::shared_ptr<const Values> values) {
    entry->queue.post([entry, values = std::move(values)] { entry->call(*values); });
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace zyno
