// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pasteboard on Qt's QClipboard (the CLIPBOARD selection on X11).
//
// Threads: create and use on the main thread, with the QGuiApplication alive.
// Qt reports a change of ours twice on X11: at once inside the call, and once
// more when the server's ownership notice comes back (after a clear). The
// count moves inside our own call only; later reports that merely confirm our
// own state are ignored, and every report of another program's change moves
// it once.

#include <memory>

#include "platform/Pasteboard.h"

namespace zyno {

class QtPasteboard final : public Pasteboard {
 public:
  QtPasteboard();
  ~QtPasteboard() override;
  QtPasteboard(const QtPasteboard&) = delete;
  QtPasteboard& operator=(const QtPasteboard&) = delete;

  long changeCount() override;
  void clear() override;
  void setText(const std::string& text) override;
  std::optional<std::string> text() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
