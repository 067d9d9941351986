// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A process resource limit (getrlimit) as plain numbers, shared by the
// open-file and core-dump settings.

#include <cstdint>
#include <optional>

namespace zyno {

struct ResourceLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;  // "unlimited" reads as UINT64_MAX
  bool operator==(const ResourceLimit&) const = default;
};

// `resource` is an RLIMIT_* constant; nullopt when the kernel refuses.
std::optional<ResourceLimit> readResourceLimit(int resource);

}  // namespace zyno
