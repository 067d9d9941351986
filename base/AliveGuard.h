// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For an owner that is not held by a shared_ptr (a widget, a member object):
// a member AliveGuard<Owner> alive_{this} hands out weak pointers to the owner
// that expire when the guard goes, so a callback posted to a queue, or
// connected to a signal, does nothing once its owner has ended:
//   queue.postAfter(delay, weakCall(alive_.weak(), &Panel::reset));
//
// A locked pointer does not keep the owner alive (the owner's end is not
// the guard's to delay), so the guard, its owner and every call through its
// weak pointers must stay on one thread: the owner's queue.

#include <memory>

namespace zyno {

template <typename T>
class AliveGuard {
 public:
  explicit AliveGuard(T* owner) : self_(std::make_shared<Anchor>(), owner) {}
  AliveGuard(const AliveGuard&) = delete;
  AliveGuard& operator=(const AliveGuard&) = delete;

  std::weak_ptr<T> weak() const { return self_; }

 private:
  struct Anchor {};
  // Shares the anchor's count but points at the owner.
  std::shared_ptr<T> self_;
};

}  // namespace zyno
