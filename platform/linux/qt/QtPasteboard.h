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
//
// Reads go through QClipboard on the main thread, as Qt requires, and take
// the whole text before readText() drops one over the limit: Qt offers no
// way to stop a transfer partway. What bounds the main thread's wait is Qt's
// own time-out for an owner that answers slowly (5 s on X11, each step of an
// incremental transfer too). Reading the X selections with xcb on a worker
// instead would duplicate Qt's selection handling for the one case of a
// hostile program on the same X display, which can already read and inject
// everything there.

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
