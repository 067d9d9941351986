// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many processors this process may run on. Any thread.

namespace zyno {

// The cores in this thread's affinity mask (a "taskset" or a container's
// cpuset lowers it), at least one.
int usableCores();

}  // namespace zyno
