// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TCP tuning of NetParameters applied to a connected socket, and the kernel's
// unsent-byte count. Plain system calls on a descriptor; any thread.

#include <cstdint>
#include <optional>

#include "platform/NetParameters.h"

namespace zyno::SocketOptions {

// No delay, keep-alive timing and the DSCP mark of the service class. A
// setting the socket refuses is left at the system's default: none of them is
// needed for the connection to work.
void apply(int fd, const NetParameters& parameters);

// Bytes queued in the kernel and not yet sent (SIOCOUTQNSD); nothing when the
// kernel cannot tell.
std::optional<uint32_t> unsentBytes(int fd);

}  // namespace zyno::SocketOptions
