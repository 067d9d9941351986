// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/FileLimit.h"

#include <sys/resource.h>

#include <limits>

namespace zyno::FileLimit {
namespace {

uint64_t value(rlim_t limit) {
  return limit == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : uint64_t{limit};
}

}  // namespace

std::optional<Limits> current() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return Limits{value(limit.rlim_cur), value(limit.rlim_max)};
}

std::optional<Limits> raiseToHard() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  return current();
}

}  // namespace zyno::FileLimit
