// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the processes a program under test started itself (the private X
// server a host runs), from /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zyno::test {

// The first child process of `parent` whose command name is `name`, or 0.
pid_t childNamed(pid_t parent, const std::string& name);
// Every child process of `parent`.
std::vector<pid_t> childrenOf(pid_t parent);
// Whether `pid` is a process that has not ended (an ended one nobody has
// reaped yet does not count).
bool running(pid_t pid);

}  // namespace zyno::test
