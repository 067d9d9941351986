// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalEventPoster.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>

#include "platform/Utf16.h"
#include "platform/linux/evdev/VirtualKeyCodes.h"
#include "platform/linux/portal/PortalDisplays.h"

namespace zyno {
namespace {

// Encodes by code point, not by unit, so a surrogate pair becomes one four-byte sequence. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C gives E2 82 AC.
std::string toUtf8(std::u16string_view units) {
  std::string out;
  utf16::forEachCodePoint(units, [&](char32_t c) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  });
  return out;
}

// Through the input method: the text may be a password's.
bool commitWiped(TextInputMethod& inputMethod, std::u16string_view units) {
  std::string bytes = toUtf8(units);
  const bool committed = inputMethod.commit(bytes);
  // Written through a volatile pointer, since the compiler could drop plain writes to a string
  // that is about to be destroyed. It must come after commit(), which reads these bytes.
  volatile char* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  return committed;
}

}  // namespace

PortalEventPoster::~PortalEventPoster() {
  // Nothing the client pressed stays down.
  press(chord_.releaseAll());
}

void PortalEventPoster::press(const std::vector<KeyStroke>& strokes) {
  for (const KeyStroke& k : strokes) session_->notifyKeyboardKeycode(int32_t(k.code), k.down);
}

std::optional<Point> PortalEventPoster::pointerLocation() {
  std::lock_guard lock(pointerMutex_);
  return lastPointer_;
}

void PortalEventPoster::mouseMoved(Point to, std::optional<MouseButton>) {
  // Clamping cannot bring a NaN into range, so such a point is dropped before it reaches the
  // session or lastPointer_.
  if (!std::isfinite(to.x) || !std::isfinite(to.y)) return;
  const auto entry = PortalDisplays::at(PortalDisplays::list(session_->state()), to);
  if (!entry) return;
  const Rect& b = entry->bounds;
  // The point may lie in no display, when at() gave the nearest. For a display from x 1920 to
  // 3840, 4000 becomes 3839, which is sent as 1919 in the stream's own space.
  const double x = std::clamp(to.x, b.minX(), b.maxX() - 1);
  const double y = std::clamp(to.y, b.minY(), b.maxY() - 1);
  session_->notifyPointerMotionAbsolute(entry->nodeId, x - b.minX(), y - b.minY());
  // The clamped point is kept, not the one asked for. The lock covers only this store, which
  // pointerLocation() may read from another thread.
  std::lock_guard lock(pointerMutex_);
  lastPointer_ = Point{x, y};
}

void PortalEventPoster::mouseButton(MouseButton button, bool down, int) {
  // Wayland clients count clicks from their timing.
  int32_t code = BTN_LEFT;
  // Whatever is neither right nor middle goes as the left button.
  if (button == MouseButton::right) code = BTN_RIGHT;
  if (button == MouseButton::middle) code = BTN_MIDDLE;
  session_->notifyPointerButton(code, down);
}

PortalEventPoster::Scroll PortalEventPoster::scrollFor(std::string_view currentDesktop) {
  // Compares whole entries, so a name that merely contains KDE does not match. In "ubuntu:KDE" the
  // entries are 0 to 6 and 7 to 10. The last entry ends at the size, and end + 1 then stops the
  // loop.
  for (size_t start = 0; start <= currentDesktop.size();) {
    const size_t end = std::min(currentDesktop.find(':', start), currentDesktop.size());
    if (currentDesktop.substr(start, end - start) == "KDE") return Scroll::kde;
    start = end + 1;
  }
  return Scroll::standard;
}

void PortalEventPoster::scrollPixels(int32_t dx, int32_t dy) {
  if (scroll_ == Scroll::kde) {
    constexpr int kdeWheelClick = 15;
    const auto amount = [](int32_t pixels) {
      // Whole clicks are rescaled and the rest passes unchanged: 100 pixels are 2 clicks and give
      // 30, while 60 stays 60. The sign is kept here, unlike in the standard branch below.
      return pixels % pixelsPerWheelClick == 0
                 ? double(pixels / pixelsPerWheelClick * kdeWheelClick)
                 : double(pixels);
    };
    if (dx != 0 || dy != 0) session_->notifyPointerAxis(amount(dx), amount(dy), true);
    return;
  }
  // The portal's axes grow downwards and to the right, the wheel's the other way.
  double smoothX = 0, smoothY = 0;
  // Each axis chooses for itself, so one scroll may send a discrete step and a smooth amount. A dy
  // of 100 becomes -2 steps on axis 0, while -120 is no multiple of 50 and becomes 120 smooth
  // pixels.
  if (dy != 0 && dy % pixelsPerWheelClick == 0) {
    session_->notifyPointerAxisDiscrete(0, -dy / pixelsPerWheelClick);
  } else {
    smoothY = -double(dy);
  }
  if (dx != 0 && dx % pixelsPerWheelClick == 0) {
    session_->notifyPointerAxisDiscrete(1, -dx / pixelsPerWheelClick);
  } else {
    smoothX = -double(dx);
  }
  if (smoothX != 0 || smoothY != 0) session_->notifyPointerAxis(smoothX, smoothY, true);
}

void PortalEventPoster::key(uint16_t keyCode, bool down, ModifierKeys modifiers) {
  const auto code = VirtualKeyCodes::evdev(keyCode);
  // A key without an evdev code is dropped on press and release alike, before it can touch the
  // chord's state.
  if (!code) return;
  press(chord_.key(*code, down, modifiers));
}

uint32_t PortalEventPoster::keysymFor(char32_t c) {
  // Line breaks and tabs are typed with their keys, not as control characters.
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  const uint32_t keysym = xkb_utf32_to_keysym(c);
  if (keysym == XKB_KEY_NoSymbol) return keysym;
  // Only a definite "no" holds the character back: an empty optional does not equal false, so
  // "cannot tell" still sends it.
  if (makes_ && makes_(c) == false) return XKB_KEY_NoSymbol;
  return keysym;
}

bool PortalEventPoster::typeable(std::u16string_view units) {
  bool all = true;
  utf16::forEachCodePoint(units,
                          [&](char32_t c) { all = all && keysymFor(c) != XKB_KEY_NoSymbol; });
  // One character without a keysym is enough to need the input method for the whole text. An empty
  // text is typeable.
  return all || (inputMethod_ && inputMethod_->ready());
}

void PortalEventPoster::text(std::u16string_view units) {
  // An active input method takes all text, otherwise only text that keysyms cannot fully type. If
  // it refuses the commit, the text falls through to the keysyms below, where characters without
  // one are skipped.
  if (inputMethod_ && (inputMethod_->active() || !typeable(units)) &&
      commitWiped(*inputMethod_, units)) {
    return;
  }
  utf16::forEachCodePoint(units, [&](char32_t c) {
    const uint32_t keysym = keysymFor(c);
    if (keysym == XKB_KEY_NoSymbol) return;
    session_->notifyKeyboardKeysym(int32_t(keysym), true);
    session_->notifyKeyboardKeysym(int32_t(keysym), false);
  });
}

}  // namespace zyno
