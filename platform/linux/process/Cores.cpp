// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/Cores.h"

#include <sched.h>

#include <algorithm>

namespace zyno {

// Counts the bits set in the affinity mask; a failed read counts as one core.
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

}  // namespace zyno
