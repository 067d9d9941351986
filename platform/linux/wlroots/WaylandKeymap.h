// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The keyboard map a virtual keyboard announces, and the keys that type a
// character in it. Pure xkbcommon, no connection; any thread, one at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/EventPoster.h"

namespace zyno {

class WaylandKeymap {
 public:
  // A key (evdev code) and the modifier mask that makes it type a keysym.
  struct Press {
    uint32_t evdevCode = 0;
    uint32_t modifiers = 0;
    bool operator==(const Press&) const = default;
  };

  // The map of the usual names (rules, model, layout from the XKB_DEFAULT_*
  // variables, else "us"); nothing when xkbcommon cannot compile one.
  static std::unique_ptr<WaylandKeymap> createDefault();
  // Compiles `text` (the xkb_v1 text format); nothing when it does not compile.
  static std::unique_ptr<WaylandKeymap> fromText(const std::string& text);
  ~WaylandKeymap();
  WaylandKeymap(const WaylandKeymap&) = delete;
  WaylandKeymap& operator=(const WaylandKeymap&) = delete;

  // The text the compositor is sent (with its terminating NUL).
  const std::string& text() const { return text_; }
  // The first key and level of the first layout that type `codePoint`.
  std::optional<Press> find(char32_t codePoint) const;
  // Whether a key of any layout makes `codePoint`'s keysym at one of its
  // first `levels` levels (3: the base level, Shift and AltGr).
  bool makes(char32_t codePoint, uint32_t levels) const;
  // This map with a key that has no symbols bound to `codePoint`'s keysym, and
  // that key: for characters no key of the layout types. Nothing when the
  // map has no free key.
  std::optional<std::pair<std::string, uint32_t>> withKeyFor(char32_t codePoint) const;
  // The mask of this map's modifiers that the keys holding `modifiers` set
  // (Command is Super, Option is Alt; Fn sets none).
  uint32_t modifierMask(ModifierKeys modifiers) const;

 private:
  struct Impl;
  explicit WaylandKeymap(std::unique_ptr<Impl> impl, std::string text);
  // Takes a compiled map (or none) and its context.
  static std::unique_ptr<WaylandKeymap> fromCompiled(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string text_;
};

}  // namespace zyno
