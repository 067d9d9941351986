// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop's clipboard, for plain text.
//
// Threads: main thread only. changeCount() moves once for every change: at
// once inside our own clear() and setText(), and on every change made by
// another program; our own ownership changes reported later by the system do
// not move it again (or echo suppression would fail).

#include <cstddef>
#include <functional>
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

  using TextHandler = std::function<void(std::optional<std::string>)>;
  // The plain text on the clipboard, when there is any of at most `limit`
  // bytes, handed to `done`: at once, or later on another thread where the
  // text comes from another program at its own pace (it then never runs on
  // the caller's thread, and not at all once the pasteboard is gone). A
  // longer text is not read further than the limit.
  virtual void readText(size_t limit, TextHandler done) {
    auto value = text();
    if (value && value->size() > limit) value.reset();
    done(std::move(value));
  }
};

}  // namespace zyno
