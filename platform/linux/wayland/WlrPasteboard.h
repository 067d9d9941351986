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
// Threads: main thread only (the thread is the pasteboard's own business).

#include <memory>
#include <optional>
#include <string>

#include "platform/Pasteboard.h"

namespace zyno {

class WlrPasteboard final : public Pasteboard {
 public:
  // How long text() waits for another program to hand its text over.
  static constexpr int readTimeoutMs = 1000;

  // Connects to `socket` (empty: $WAYLAND_DISPLAY). Throws zyno::Error
  // (domain "Wayland": cannotConnect, noDataControl).
  static std::unique_ptr<WlrPasteboard> create(const std::string& socket);
  ~WlrPasteboard() override;
  WlrPasteboard(const WlrPasteboard&) = delete;
  WlrPasteboard& operator=(const WlrPasteboard&) = delete;

  long changeCount() override;
  void clear() override;
  void setText(const std::string& text) override;
  std::optional<std::string> text() override;

 private:
  struct Impl;
  explicit WlrPasteboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
