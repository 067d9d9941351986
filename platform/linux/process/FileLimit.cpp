// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/FileLimit.h"

#include <sys/resource.h>

namespace zyno::FileLimit {

// Reads the open-file limit and lifts its soft value to the hard one, which takes no privilege.
std::optional<Limits> current() { return readResourceLimit(RLIMIT_NOFILE); }

std::optional<Limits> raiseToHard() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  // Read back from the kernel, so a refused change reports the old limits.
  return current();
}

}  // namespace zyno::FileLimit
