// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace zyno {
namespace {
// Hands each line to an installed sink, or else to syslog, with a copy on stderr when that is a
// terminal. One mutex guards the sink against being swapped during a call.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void log(std::string_view line) {
  {
    std::lock_guard lock(sinkMutex());
    if (sink()) {
      // Runs under the non-recursive mutex, so a sink must not call log() or setLogSink().
      sink()(line);
      return;
    }
  }
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("zyno-vivador", LOG_PID, LOG_USER); });
  std::string text(line);
  syslog(LOG_NOTICE, "%s", text.c_str());
  static const bool toTerminal = isatty(STDERR_FILENO) == 1;
  if (toTerminal) std::fprintf(stderr, "%s\n", text.c_str());
}

LogSink setLogSink(LogSink s) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(sink(), std::move(s));
}

}  // namespace zyno
