// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line to the system log (ident "zyno-vivador"), and to stderr when it is a
// terminal. Lines are the system's own texts, starting with "Zyno: ". There are
// no levels. Never pass a secret.

#include <functional>
#include <string_view>

namespace zyno {

void log(std::string_view line);

// Tests capture lines with a sink; while one is set, nothing goes to syslog.
// Returns the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink setLogSink(LogSink sink);

}  // namespace zyno
