// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's clipboard, for plain text.
//
// Threads: main thread only. changeCount() moves once for every change: at
// once inside our own clear() and setText(), and on every change made by
// another program; our own ownership changes reported later by the system do
// not move it again (or echo suppression would fail).

#include <optional>
#include <string>

namespace zyno {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual long changeCount() = 0;
  virtual void clear() = 0;
  // Replaces the contents with `text` (UTF-8).
  virtual void setText(const std::string& text) = 0;
  // The plain text on the clipboard, when there is any.
  virtual std::optional<std::string> text() = 0;
};

}  // namespace zyno
