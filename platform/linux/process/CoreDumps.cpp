// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/CoreDumps.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zyno::CoreDumps {

// Reads and clears the core-file limit, and marks memory ranges to be left out of dumps.
std::optional<Limits> current() { return readResourceLimit(RLIMIT_CORE); }

bool disable() {
  const rlimit none{0, 0};
  return setrlimit(RLIMIT_CORE, &none) == 0;
}

bool excludeFromDumps(const void* data, size_t size) {
  if (size == 0) return true;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // madvise needs a page-aligned start. With 4096-byte pages, 0x20 bytes at 0x1ff0 become 0x1000
  // to 0x3000, two pages.
  const auto begin = reinterpret_cast<uintptr_t>(data) & ~(page - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size + page - 1) & ~(page - 1);
  return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTDUMP) == 0;
}

}  // namespace zyno::CoreDumps
