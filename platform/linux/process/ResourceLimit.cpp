// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/ResourceLimit.h"

#include <sys/resource.h>

#include <limits>

namespace zyno {
namespace {

// Turns getrlimit's answer into a ResourceLimit, mapping RLIM_INFINITY by name so that "unlimited"
// reads the same whatever value the platform gives that constant.
uint64_t value(rlim_t limit) {
  return limit == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : uint64_t{limit};
}

}  // namespace

std::optional<ResourceLimit> readResourceLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return std::nullopt;
  return ResourceLimit{value(limit.rlim_cur), value(limit.rlim_max)};
}

}  // namespace zyno
