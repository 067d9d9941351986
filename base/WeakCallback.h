// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A callback that must not keep its owner alive: weakCall(owner, fn, bound...)
// returns a callable that, while the owner lives, runs
// std::invoke(fn, *owner, bound..., args...) and, once it is gone, does
// nothing. `fn` is a member function or anything callable with the owner as
// its first argument, as in
//   timer.start(queue, interval, weakCall(weak_from_this(), &Session::tick));
//   queue.post(weakCall(weak_from_this(), &Session::schedule, delay));
// in place of a lambda that locks a weak pointer and checks it.
//
// The owner is locked for the length of one call, on whatever thread the
// callable is called on. The result of `fn` is dropped, so a std::function
// that must return a value cannot hold it: write that fallback by hand.
// Bound values are copied into the callable and passed to `fn` as const
// lvalues on every call.

#include <functional>
#include <memory>
#include <utility>

namespace zyno {

template <typename T, typename F, typename... Bound>
auto weakCall(std::weak_ptr<T> owner, F fn, Bound... bound) {
  return
      [owner = std::move(owner), fn = std::move(fn), ... bound = std::move(bound)](auto&&... args) {
        if (auto self = owner.lock()) {
          std::invoke(fn, *self, bound..., std::forward<decltype(args)>(args)...);
        }
      };
}

template <typename T, typename F, typename... Bound>
auto weakCall(const std::shared_ptr<T>& owner, F fn, Bound... bound) {
  return weakCall(std::weak_ptr<T>(owner), std::move(fn), std::move(bound)...);
}

}  // namespace zyno
