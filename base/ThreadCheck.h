// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks, in debug builds, the threading rule a header states ("`queue`
// only", "main thread only"): ZYNO_DCHECK_ON(queue) at the top of an entry
// point aborts with the place and the queue's label when the caller is not
// running on that queue. Release builds (NDEBUG) compile it to nothing, so it
// may sit on per-frame paths.
//
// `queue` is a SerialQueue reference, pointer or shared_ptr. Tests that call
// such an entry point run the call as a task on the queue (ManualQueue::
// runAsTask), so the check guards the tests as well.
//
// A backend that starts a raw thread of its own (a bus loop, a capture
// stream) has no queue to name; it keeps an OwnedThread, which the thread
// claims first thing (claim()) and gives up before it ends (release()), and
// checks its entry points with ZYNO_DCHECK_OWNED(owned) (on that thread) or
// ZYNO_DCHECK_NOT_OWNED(owned) (anywhere else: a call that waits for the
// thread, or would deadlock on it).

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/SerialQueue.h"

namespace zyno {

class OwnedThread {
 public:
  explicit OwnedThread(std::string label) : label_(std::move(label)) {}
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  // On the owned thread.
  void claim() { id_.store(std::this_thread::get_id(), std::memory_order_release); }
  void release() { id_.store(std::thread::id(), std::memory_order_release); }
  // Any thread.
  bool isCurrent() const {
    return id_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
  std::atomic<std::thread::id> id_{};
};

}  // namespace zyno

namespace zyno::detail {

[[noreturn]] void wrongThread(const OwnedThread& owned, bool wanted, const char* file, int line,
                              const char* function);

inline void checkOwned(const OwnedThread& owned, bool wanted, const char* file, int line,
                       const char* function) {
  if (owned.isCurrent() != wanted) wrongThread(owned, wanted, file, line, function);
}

[[noreturn]] void wrongQueue(const SerialQueue* queue, const char* file, int line,
                             const char* function);

inline void checkOn(const SerialQueue* queue, const char* file, int line, const char* function) {
  if (queue == nullptr || !queue->isCurrent()) wrongQueue(queue, file, line, function);
}
inline void checkOn(const SerialQueue& queue, const char* file, int line, const char* function) {
  checkOn(&queue, file, line, function);
}
template <typename Q>
void checkOn(const std::shared_ptr<Q>& queue, const char* file, int line, const char* function) {
  checkOn(queue.get(), file, line, function);
}

}  // namespace zyno::detail

#ifdef NDEBUG
// sizeof keeps the argument "used" without evaluating it.
#define ZYNO_DCHECK_ON(queue) static_cast<void>(sizeof(queue))
#define ZYNO_DCHECK_OWNED(owned) static_cast<void>(sizeof(owned))
#define ZYNO_DCHECK_NOT_OWNED(owned) static_cast<void>(sizeof(owned))
#else
#define ZYNO_DCHECK_ON(queue) ::zyno::detail::checkOn((queue), __FILE__, __LINE__, __func__)
#define ZYNO_DCHECK_OWNED(owned) \
  ::zyno::detail::checkOwned((owned), true, __FILE__, __LINE__, __func__)
#define ZYNO_DCHECK_NOT_OWNED(owned) \
  ::zyno::detail::checkOwned((owned), false, __FILE__, __LINE__, __func__)
#endif
