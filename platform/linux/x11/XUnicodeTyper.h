// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Types single code points on an X server through XTest, whatever the
// keyboard layout. Included only by platform/linux .cpp files.
//
// A code point the current layout has on some key (at its plain, Shift,
// AltGr or Shift+AltGr level) is typed with that key and those modifiers.
// Otherwise a spare keycode (one without keysyms) is bound to the code
// point's keysym for the press. Spare keycodes are reused least recently used
// first, and one is rebound only after a guard time, so the focused program
// has read the press under the old binding first. A new binding is pressed
// only after a settle time: every client hears of it (MappingNotify) before
// the press, but many read their keymap again only some time later, and
// until then a press of the spare makes nothing for them. The destructor
// removes every binding still in place.
//
// prepare() does the binding and says how long is left to wait, so a caller
// with other work waits on its own timers; type() waits (sleeps) for what is
// left itself.
//
// Same thread rules as its owner; it uses the owner's connection.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct _XkbDesc;

namespace zyno {

class XUnicodeTyper {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr std::chrono::milliseconds rebindGuard{50};
  static constexpr std::chrono::milliseconds bindSettle{50};

  explicit XUnicodeTyper(Display* display);
  ~XUnicodeTyper();
  XUnicodeTyper(const XUnicodeTyper&) = delete;
  XUnicodeTyper& operator=(const XUnicodeTyper&) = delete;

  // Readies the keys for one code point (binds a spare when it needs one)
  // and returns how long to wait before type() presses them without
  // sleeping; zero when they may be pressed now or cannot be typed at all.
  Duration prepare(char32_t codePoint);
  // Presses and releases the keys for one code point; false when it cannot
  // be typed (no keysym, no spare keycode).
  bool type(char32_t codePoint);

 private:
  struct Spare {
    KeyCode keycode = 0;
    KeySym bound = 0;  // NoSymbol: free
    std::chrono::steady_clock::time_point lastUsed{};
    std::chrono::steady_clock::time_point boundAt{};
  };
  struct Place {
    KeyCode keycode;
    unsigned modifiers;  // to hold while pressing it
  };

  void refreshIfChanged();
  void loadKeymap();
  std::optional<Place> findInLayout(KeySym keysym, KeySym unicodeKeysym);
  // The spare now bound to `keysym`, if any.
  Spare* boundSpare(KeySym keysym);
  // The spare to bind next; sets `wait` when its guard time has not passed.
  Spare* pickSpare(Duration& wait);
  void bind(Spare& spare, KeySym keysym);
  // Binds a spare to `keysym`, sleeping out the guard time if it must.
  Spare* spareFor(KeySym keysym);
  static Duration settleLeft(const Spare& spare);
  bool stillBound(const Spare& spare) const;
  void tap(KeyCode keycode, unsigned modifiers);

  Display* display_;
  _XkbDesc* keymap_ = nullptr;
  unsigned stateMods_ = 0;
  int stateGroup_ = 0;
  // Keysym to where it is, for the keymap and state they were built from.
  std::map<KeySym, Place> index_;
  bool indexValid_ = false;
  KeyCode shiftKey_ = 0;
  KeyCode level3Key_ = 0;
  unsigned level3Mask_ = 0;
  std::vector<Spare> spares_;
  bool sparesFound_ = false;
};

}  // namespace zyno
