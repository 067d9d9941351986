// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cryptographic helpers every layer may call. Callable from any thread.

#include <string>

#include "base/Bytes.h"

namespace zyno::crypto {

// Bytes from the operating system's secure random source. Throws zyno::Error
// when the source fails (it never returns predictable bytes).
Bytes randomBytes(size_t count);

Bytes hmacSha256(ByteView key, ByteView data);

// A random (version 4) UUID in upper case, 8-4-4-4-12.
std::string randomUUID();

}  // namespace zyno::crypto
