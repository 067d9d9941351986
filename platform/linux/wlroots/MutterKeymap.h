// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether mutter will type a character sent to its remote-desktop session as
// a keysym. Mutter 43 types a keysym only with a key of its current layout
// that makes it at the base, Shift or AltGr level, and drops any other ("No
// keycode found for keyval"): unlike an X server it binds no spare key, and
// neither its remote-desktop interface nor the portal's can change its map.
// The map is the one mutter gives every Wayland client with a keyboard, read
// here through a connection of our own. Which of its layouts is current
// mutter tells only the client that has the keyboard focus, never this one,
// so a character any layout makes counts as typed.
//
// One caller at a time (the session's queue); the connection is read only
// inside makes(), so events wait in its socket between texts.

#include <memory>
#include <optional>
#include <string>

namespace zyno {

class MutterKeymap {
 public:
  // Nothing when no compositor answers at `socket` (a socket name under
  // $XDG_RUNTIME_DIR or an absolute path; empty for $WAYLAND_DISPLAY), or
  // the compositor is not mutter: other compositors may type keysyms their
  // own way.
  static std::unique_ptr<MutterKeymap> create(const std::string& socket);
  ~MutterKeymap();
  MutterKeymap(const MutterKeymap&) = delete;
  MutterKeymap& operator=(const MutterKeymap&) = delete;

  // Whether a keysym sent for `codePoint` will be typed; nothing while the
  // map is not known: the seat has no keyboard yet (a headless mutter gains
  // one with the first key of a virtual keyboard), or the connection is lost.
  std::optional<bool> makes(char32_t codePoint);

 private:
  struct Impl;
  explicit MutterKeymap(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno
