// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes to a peer that went away. By default the kernel ends a process that
// writes to a pipe or socket whose reader has gone; the host writes to pipes
// other programs hand it (a paste request on Wayland), so any of them could
// end it by closing early. The host ignores the signal and sees EPIPE
// instead. The disposition is inherited across exec, so whatever starts a
// child (the private X server, the screen-saver helper) gives it the default
// back between fork and exec, as programs written for a shell expect.
//
// Any thread; ignore() is meant for main() before other threads exist.

namespace zyno::BrokenPipes {

// From now on a write to a reader that has gone fails with EPIPE.
void ignore();

}  // namespace zyno::BrokenPipes
