// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process's limit on open files. Every connection, accepted or still in
// its handshake, holds a descriptor, and the soft limit many sessions start
// with (1024) is far below what the kernel would allow: the host raises it
// to the hard limit once, at start.
//
// Any thread; meant for main() before other threads open files.

#include <cstdint>
#include <optional>

#include "platform/linux/process/ResourceLimit.h"

namespace zyno::FileLimit {

using Limits = ResourceLimit;

// The limits now; nothing when they cannot be read.
std::optional<Limits> current();

// Raises the soft limit to the hard one and returns the limits after the
// attempt; nothing when they cannot be read. A refused change leaves the
// limits as they were.
std::optional<Limits> raiseToHard();

}  // namespace zyno::FileLimit
