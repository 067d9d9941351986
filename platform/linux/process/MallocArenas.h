// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many heaps the C library's allocator keeps for the process's threads.
// It makes one per thread that allocates at the same time as another, up to
// eight per core, and gives back to the system little of what is freed in
// them: every stream start and stop (an encoder's buffers, freed on one of
// the task threads) then leaves its pages behind in another heap, and a host
// that serves many take-overs grows for hours. A few heaps are plenty for a
// host whose threads allocate little at once.
//
// Any thread; meant for main() before other threads start.

namespace zyno::MallocArenas {

inline constexpr int hostArenas = 2;

// Caps the number of heaps at `count`; false when the allocator refuses.
bool limit(int count);

}  // namespace zyno::MallocArenas
