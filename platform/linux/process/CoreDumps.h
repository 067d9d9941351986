// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a crash of the process leaves its memory on disk. The host holds
// the pairing key, the key derived from it and unlock passwords, and Qt
// keeps copies of clipboard text and of what the windows show that the host
// cannot reach to mark: a core file would carry all of them to wherever the
// machine keeps its dumps, so a release host leaves none.
//
// The process stays dumpable (PR_SET_DUMPABLE stays 1): the desktop portal
// and PipeWire read /proc/<pid> to tell which program asks, and a
// non-dumpable process's /proc entries belong to root.
//
// Any thread; disable() is meant for main() before any secret is read.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/linux/process/ResourceLimit.h"

namespace zyno::CoreDumps {

// The core-file size limits; "unlimited" reads as UINT64_MAX.
using Limits = ResourceLimit;

// The limits now; nothing when they cannot be read.
std::optional<Limits> current();

// Sets both the soft and the hard core-file limit to 0, so neither the host
// nor a library in it can raise them again; false when the kernel refuses.
bool disable();

// Leaves the pages that hold [data, data + size) out of any core dump that
// is still made: the limit can be raised again from outside (prlimit as
// root), and a debug build keeps its dumps. Whole pages are marked, so
// neighbours on the same pages are left out too; false when the kernel
// refuses.
bool excludeFromDumps(const void* data, size_t size);

}  // namespace zyno::CoreDumps
