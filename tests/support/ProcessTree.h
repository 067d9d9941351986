// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the processes a program under test started itself (the private X
// server a host runs), from /proc.

#include <sys/types.h>

#include <string>

namespace zyno::test {

// The first child process of `parent` whose command name is `name`, or 0.
pid_t childNamed(pid_t parent, const std::string& name);

}  // namespace zyno::test
