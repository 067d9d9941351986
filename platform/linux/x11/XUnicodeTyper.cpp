// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XUnicodeTyper.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <thread>

namespace zyno {
namespace {

void freeKeymap(XkbDescPtr keymap) {
  if (keymap) XkbFreeKeyboard(keymap, XkbAllComponentsMask, True);
}

}  // namespace

XUnicodeTyper::XUnicodeTyper(Display* display) : display_(display) {
  // Layout switches and keymap edits (ours included) arrive as events on
  // this connection; any of them means the keymap must be read again.
  XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  loadKeymap();
}

XUnicodeTyper::~XUnicodeTyper() {
  loadKeymap();
  for (const Spare& spare : spares_) {
    // A binding someone else replaced (a new layout) is theirs now.
    if (spare.bound == NoSymbol || !stillBound(spare)) continue;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_, spare.keycode, 1, &none, 1);
  }
  XSync(display_, False);
  freeKeymap(keymap_);
}

void XUnicodeTyper::refreshIfChanged() {
  bool changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    changed = true;
  }
  XkbStateRec state;
  if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success &&
      (state.mods != stateMods_ || state.group != stateGroup_)) {
    stateMods_ = state.mods;
    stateGroup_ = state.group;
    indexValid_ = false;
  }
  if (changed) loadKeymap();
}

void XUnicodeTyper::loadKeymap() {
  freeKeymap(keymap_);
  keymap_ = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
  indexValid_ = false;
  shiftKey_ = level3Key_ = 0;
  level3Mask_ = 0;
  if (!keymap_ || !keymap_->map) return;
  for (int kc = keymap_->min_key_code; kc <= keymap_->max_key_code; ++kc) {
    if (XkbKeyNumGroups(keymap_, kc) == 0) continue;
    const KeySym first = XkbKeySymEntry(keymap_, kc, 0, 0);
    const unsigned mods = keymap_->map->modmap ? keymap_->map->modmap[kc] : 0;
    if (first == XK_Shift_L && !shiftKey_ && (mods & ShiftMask))
      shiftKey_ = static_cast<KeyCode>(kc);
    if (first == XK_ISO_Level3_Shift && !level3Key_ && mods) {
      level3Key_ = static_cast<KeyCode>(kc);
      level3Mask_ = mods;
    }
  }
  if (!sparesFound_) {
    // Keycodes the keymap leaves empty when we first look are the spares.
    sparesFound_ = true;
    for (int kc = keymap_->min_key_code; kc <= keymap_->max_key_code; ++kc) {
      const unsigned mods = keymap_->map->modmap ? keymap_->map->modmap[kc] : 0;
      if (XkbKeyNumGroups(keymap_, kc) == 0 && mods == 0) {
        spares_.push_back(Spare{static_cast<KeyCode>(kc), NoSymbol, {}});
      }
    }
  }
}

std::optional<XUnicodeTyper::Place> XUnicodeTyper::findInLayout(KeySym keysym,
                                                                KeySym unicodeKeysym) {
  if (!keymap_ || !keymap_->map) return std::nullopt;
  if (!indexValid_) {
    index_.clear();
    std::vector<unsigned> held = {0};
    if (shiftKey_) held.push_back(ShiftMask);
    if (level3Key_) held.push_back(level3Mask_);
    if (shiftKey_ && level3Key_) held.push_back(ShiftMask | level3Mask_);
    for (unsigned extra : held) {
      for (int kc = keymap_->min_key_code; kc <= keymap_->max_key_code; ++kc) {
        if (XkbKeyNumGroups(keymap_, kc) == 0) continue;
        // Modifier keys themselves are no place to type text.
        if (keymap_->map->modmap && keymap_->map->modmap[kc]) continue;
        unsigned consumed = 0;
        KeySym produced = NoSymbol;
        const unsigned state = XkbBuildCoreState(stateMods_ | extra, stateGroup_);
        if (XkbTranslateKeyCode(keymap_, static_cast<KeyCode>(kc), state, &consumed, &produced) &&
            produced != NoSymbol) {
          index_.emplace(produced, Place{static_cast<KeyCode>(kc), extra});
        }
      }
    }
    indexValid_ = true;
  }
  for (KeySym wanted : {keysym, unicodeKeysym}) {
    if (auto it = index_.find(wanted); it != index_.end()) return it->second;
  }
  return std::nullopt;
}

bool XUnicodeTyper::stillBound(const Spare& spare) const {
  return keymap_ && keymap_->map && XkbKeyNumGroups(keymap_, spare.keycode) > 0 &&
         XkbKeySymEntry(keymap_, spare.keycode, 0, 0) == spare.bound;
}

XUnicodeTyper::Spare* XUnicodeTyper::boundSpare(KeySym keysym) {
  for (Spare& spare : spares_) {
    if (spare.bound == keysym && stillBound(spare)) return &spare;
  }
  return nullptr;
}

XUnicodeTyper::Spare* XUnicodeTyper::pickSpare(Duration& wait) {
  wait = Duration::zero();
  // A spare that a new layout now uses for something else is not ours.
  const auto usable = [&](const Spare& s) {
    return keymap_ && (XkbKeyNumGroups(keymap_, s.keycode) == 0 || stillBound(s));
  };
  Spare* pick = nullptr;
  for (Spare& spare : spares_) {
    if (!usable(spare)) continue;
    if (!pick || spare.lastUsed < pick->lastUsed) pick = &spare;
  }
  if (!pick) return nullptr;
  const auto since = std::chrono::steady_clock::now() - pick->lastUsed;
  if (pick->bound != NoSymbol && since < rebindGuard) wait = rebindGuard - since;
  return pick;
}

void XUnicodeTyper::bind(Spare& spare, KeySym keysym) {
  KeySym syms[2] = {keysym, keysym};  // the same with and without Shift or Caps Lock
  XChangeKeyboardMapping(display_, spare.keycode, 2, syms, 1);
  XSync(display_, False);
  spare.bound = keysym;
  spare.boundAt = spare.lastUsed = std::chrono::steady_clock::now();
}

XUnicodeTyper::Spare* XUnicodeTyper::spareFor(KeySym keysym) {
  if (Spare* spare = boundSpare(keysym)) return spare;
  Duration wait;
  Spare* pick = pickSpare(wait);
  if (!pick) return nullptr;
  if (wait > Duration::zero()) std::this_thread::sleep_for(wait);
  bind(*pick, keysym);
  return pick;
}

XUnicodeTyper::Duration XUnicodeTyper::settleLeft(const Spare& spare) {
  const auto since = std::chrono::steady_clock::now() - spare.boundAt;
  return since < bindSettle ? Duration(bindSettle - since) : Duration::zero();
}

void XUnicodeTyper::tap(KeyCode keycode, unsigned modifiers) {
  const bool shift = (modifiers & ShiftMask) && shiftKey_;
  const bool level3 = level3Mask_ && (modifiers & level3Mask_) && level3Key_;
  if (shift) XTestFakeKeyEvent(display_, shiftKey_, True, CurrentTime);
  if (level3) XTestFakeKeyEvent(display_, level3Key_, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  if (level3) XTestFakeKeyEvent(display_, level3Key_, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftKey_, False, CurrentTime);
  XSync(display_, False);
}

XUnicodeTyper::Duration XUnicodeTyper::prepare(char32_t codePoint) {
  const KeySym keysym = xkb_utf32_to_keysym(codePoint);
  if (keysym == NoSymbol) return Duration::zero();
  const KeySym unicodeKeysym = codePoint >= 0x100 ? 0x01000000 | codePoint : keysym;
  refreshIfChanged();
  if (Spare* spare = boundSpare(keysym)) return settleLeft(*spare);
  if (findInLayout(keysym, unicodeKeysym)) return Duration::zero();
  Duration wait;
  Spare* pick = pickSpare(wait);
  if (!pick) return Duration::zero();
  if (wait > Duration::zero()) return wait;
  bind(*pick, keysym);
  return settleLeft(*pick);
}

bool XUnicodeTyper::type(char32_t codePoint) {
  const KeySym keysym = xkb_utf32_to_keysym(codePoint);
  if (keysym == NoSymbol) return false;
  const KeySym unicodeKeysym = codePoint >= 0x100 ? 0x01000000 | codePoint : keysym;
  refreshIfChanged();
  Spare* spare = boundSpare(keysym);
  if (!spare) {
    if (auto place = findInLayout(keysym, unicodeKeysym)) {
      tap(place->keycode, place->modifiers);
      return true;
    }
    spare = spareFor(keysym);
  }
  if (!spare) return false;
  if (Duration left = settleLeft(*spare); left > Duration::zero()) {
    std::this_thread::sleep_for(left);
  }
  tap(spare->keycode, 0);
  spare->lastUsed = std::chrono::steady_clock::now();
  return true;
}

}  // namespace zyno
