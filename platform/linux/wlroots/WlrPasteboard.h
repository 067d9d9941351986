// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pasteboard on a wlroots compositor through the data-control protocol,
// which lets a client without a window read and set the clipboard, with a
// connection of its own and a thread that answers the compositor (offers of
// other programs, requests for our text). Plain text only: the UTF-8 types
// first, then the older X names for text.
//
// changeCount() moves at once inside our own clear() and setText(), and for
// every change another program makes; the compositor's reports of our own
// changes do not move it again.
//
// Another program's text is read, and ours written to a program that pastes,
// on a thread of the pasteboard's own with a deadline each, never blocking:
// a program that stops reading or writing halfway holds up nothing.
//
// Threads: main thread only (the threads are the pasteboard's own business);
// readText() hands another program's text over on a pasteboard thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/Pasteboard.h"

namespace zyno {

class WlrPasteboard final : public Pasteboard {
 public:
  // How long another program has to hand its text over.
  static constexpr int readTimeoutMs = 1000;
  // How long a program that pastes has to read our text; then it is closed on.
  static constexpr int writeTimeoutMs = 5000;
  // Paste requests served at once; more are closed at once, unanswered.
  static constexpr size_t maxPasteWriters = 16;
  // What text() reads at most: the largest frame a client accepts.
  static constexpr size_t textLimit = 33'554'432;

  // Connects to `socket` (empty: $WAYLAND_DISPLAY). Throws zyno::Error
  // (domain "Wayland": cannotConnect, noDataControl).
  static std::unique_ptr<WlrPasteboard> create(const std::string& socket);
  ~WlrPasteboard() override;
  WlrPasteboard(const WlrPasteboard&) = delete;
  WlrPasteboard& operator=(const WlrPasteboard&) = delete;

  long changeCount() override;
  void clear() override;
  void setText(const std::string& text) override;
  // Blocks the caller until the text is read (up to textLimit bytes).
  std::optional<std::string> text() override;
  void readText(size_t limit, TextHandler done) override;

 private:
  struct Impl;
  explicit WlrPasteboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
