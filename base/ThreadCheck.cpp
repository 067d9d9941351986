// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ThreadCheck.h"

#include <cstdio>
#include <cstdlib>

namespace zyno::detail {

void wrongQueue(const SerialQueue* queue, const char* file, int line, const char* function) {
  // Straight to stderr: the log may itself hop queues, and this is the end.
  std::fprintf(stderr, "Zyno: %s:%d: %s called off its queue \"%s\"\n", file, line, function,
               queue != nullptr ? queue->label().c_str() : "(none)");
  std::fflush(stderr);
  std::abort();
}

void wrongThread(const OwnedThread& owned, bool wanted, const char* file, int line,
                 const char* function) {
  std::fprintf(stderr, "Zyno: %s:%d: %s called %s its thread \"%s\"\n", file, line, function,
               wanted ? "off" : "on", owned.label().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zyno::detail
