// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/process/BrokenPipes.h"

#include <signal.h>

namespace zyno::BrokenPipes {

void ignore() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace zyno::BrokenPipes
