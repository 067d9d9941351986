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

#include <memory>

#include "base/SerialQueue.h"

namespace zyno::detail {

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
#else
#define ZYNO_DCHECK_ON(queue) ::zyno::detail::checkOn((queue), __FILE__, __LINE__, __func__)
#endif
