// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/MallocArenas.h"

#include <malloc.h>

namespace zyno::MallocArenas {

// Passes the cap to glibc's mallopt, which returns 1 on success.
bool limit(int count) { return mallopt(M_ARENA_MAX, count) == 1; }

}  // namespace zyno::MallocArenas
