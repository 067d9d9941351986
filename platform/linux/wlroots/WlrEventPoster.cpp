// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrEventPoster.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ModifierChord.h"
#include "platform/Utf16.h"
#include "platform/linux/evdev/VirtualKeyCodes.h"
#include "platform/linux/wlroots/WaylandKeymap.h"
#include "platform/linux/wlroots/WaylandSupport.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace zyno {

namespace {

constexpr uint32_t kKeymapFormatXkbV1 = 1;  // wl_keyboard.keymap_format.xkb_v1

using utf16::forEachCodePoint;

}  // namespace

struct WlrEventPoster::Impl {
  wayland::DisplayPtr display;
  std::unique_ptr<wayland::Globals> globals;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  std::unique_ptr<WaylandKeymap> keymap;
  // Read by the cursor source on other threads.
  std::mutex pointerMutex;
  std::optional<Point> lastPointer;
  // Modifier keys held for the key in progress and the modifier mask they
  // make.
  ModifierChord chord;
  uint32_t heldMask = 0;

  ~Impl() {
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
    globals.reset();
    if (display) wl_display_roundtrip(display.get());
  }

  void announce(const std::string& text) {
    // The compositor maps the file; it is closed here once sent.
    wayland::SharedMemory memory(text.size());
    std::memcpy(memory.data(), text.data(), text.size());
    zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, memory.fd(),
                                   static_cast<uint32_t>(text.size()));
    wl_display_flush(display.get());
  }

  void press(uint32_t code, bool down) {
    zwp_virtual_keyboard_v1_key(
        keyboard, wayland::timestampMs(), code,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }

  void press(const std::vector<KeyStroke>& strokes) {
    for (const KeyStroke& k : strokes) press(k.code, k.down);
  }

  void modifiers(uint32_t mask) { zwp_virtual_keyboard_v1_modifiers(keyboard, mask, 0, 0, 0); }

  void typeWithMap(uint32_t code, uint32_t mask) {
    modifiers(mask);
    press(code, true);
    press(code, false);
    modifiers(heldMask);
  }

  void type(char32_t c) {
    if (auto found = keymap->find(c)) {
      typeWithMap(found->evdevCode, found->modifiers);
    } else if (auto extended = keymap->withKeyFor(c)) {
      announce(extended->first);
      typeWithMap(extended->second, 0);
      announce(keymap->text());
    }
    wl_display_flush(display.get());
  }
};

std::shared_ptr<WlrEventPoster> WlrEventPoster::create(const std::string& socket) {
  auto impl = std::make_unique<Impl>();
  impl->display = wayland::connect(socket);
  impl->globals = std::make_unique<wayland::Globals>(impl->display.get());
  const auto& g = *impl->globals;
  if (!g.virtualPointer() || !g.virtualKeyboard() || !g.seat()) {
    throw wayland::error(wayland::WaylandError::noVirtualInput,
                         "the compositor offers no virtual pointer and keyboard");
  }
  impl->keymap = WaylandKeymap::createDefault();
  if (!impl->keymap) {
    throw wayland::error(wayland::WaylandError::noKeymap, "no keyboard map could be compiled");
  }
  impl->pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.virtualPointer(), g.seat());
  impl->keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.virtualKeyboard(), g.seat());
  impl->announce(impl->keymap->text());
  // A refusal (an untrusted client) ends the connection: find out now.
  if (wl_display_roundtrip(impl->display.get()) < 0) {
    throw wayland::error(wayland::WaylandError::noVirtualInput,
                         "the compositor refused the virtual pointer or keyboard");
  }
  return std::shared_ptr<WlrEventPoster>(new WlrEventPoster(std::move(impl)));
}

WlrEventPoster::WlrEventPoster(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WlrEventPoster::~WlrEventPoster() {
  // Nothing the client pressed stays down.
  const auto strokes = impl_->chord.releaseAll();
  impl_->press(strokes);
  if (!strokes.empty()) impl_->modifiers(0);
}

std::optional<Point> WlrEventPoster::pointerLocation() {
  std::lock_guard lock(impl_->pointerMutex);
  return impl_->lastPointer;
}

void WlrEventPoster::mouseMoved(Point to, std::optional<MouseButton>) {
  if (!std::isfinite(to.x) || !std::isfinite(to.y)) return;
  // Outputs may have changed since the last move.
  wayland::dispatchPending(impl_->display.get());
  const auto outputs = impl_->globals->outputs();
  if (outputs.empty()) return;
  // Absolute moves are over the bounding box of the layout.
  int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
  for (const auto& o : outputs) {
    minX = std::min(minX, o.x);
    minY = std::min(minY, o.y);
    maxX = std::max(maxX, o.x + o.logicalWidth);
    maxY = std::max(maxY, o.y + o.logicalHeight);
  }
  const double x = std::clamp(to.x, double(minX), double(maxX - 1));
  const double y = std::clamp(to.y, double(minY), double(maxY - 1));
  zwlr_virtual_pointer_v1_motion_absolute(
      impl_->pointer, wayland::timestampMs(), static_cast<uint32_t>(std::lround(x - minX)),
      static_cast<uint32_t>(std::lround(y - minY)), static_cast<uint32_t>(maxX - minX),
      static_cast<uint32_t>(maxY - minY));
  zwlr_virtual_pointer_v1_frame(impl_->pointer);
  wl_display_flush(impl_->display.get());
  std::lock_guard lock(impl_->pointerMutex);
  impl_->lastPointer = Point{x, y};
}

void WlrEventPoster::mouseButton(MouseButton button, bool down, int) {
  // Wayland clients count clicks from their timing.
  uint32_t code = BTN_LEFT;
  if (button == MouseButton::right) code = BTN_RIGHT;
  if (button == MouseButton::middle) code = BTN_MIDDLE;
  zwlr_virtual_pointer_v1_button(
      impl_->pointer, wayland::timestampMs(), code,
      down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(impl_->pointer);
  wl_display_flush(impl_->display.get());
}

void WlrEventPoster::scrollPixels(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  // Wayland's axes grow downwards and to the right, the wheel's the other way.
  zwlr_virtual_pointer_v1_axis_source(impl_->pointer, WL_POINTER_AXIS_SOURCE_CONTINUOUS);
  const uint32_t time = wayland::timestampMs();
  if (dy != 0) {
    zwlr_virtual_pointer_v1_axis(impl_->pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                 wl_fixed_from_int(-dy));
  }
  if (dx != 0) {
    zwlr_virtual_pointer_v1_axis(impl_->pointer, time, WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                 wl_fixed_from_int(-dx));
  }
  zwlr_virtual_pointer_v1_frame(impl_->pointer);
  wl_display_flush(impl_->display.get());
}

void WlrEventPoster::key(uint16_t keyCode, bool down, ModifierKeys modifiers) {
  const auto code = VirtualKeyCodes::evdev(keyCode);
  if (!code) return;
  const uint32_t evdev = static_cast<uint32_t>(*code);
  Impl& s = *impl_;
  // Nothing else reads this connection's events; keep them from piling up.
  wayland::dispatchPending(s.display.get());
  auto strokes = s.chord.key(evdev, down, modifiers);
  if (down) {
    // The virtual keyboard's keys make no modifier state of their own: the
    // mask goes with the key, after its modifier keys.
    const KeyStroke key = strokes.back();
    strokes.pop_back();
    s.press(strokes);
    s.heldMask = s.keymap->modifierMask(modifiers);
    s.modifiers(s.heldMask);
    s.press(key.code, key.down);
  } else {
    s.press(strokes);
    if (s.heldMask != 0) s.modifiers(0);
    s.heldMask = 0;
  }
  wl_display_flush(s.display.get());
}

void WlrEventPoster::text(std::u16string_view units) {
  forEachCodePoint(units, [&](char32_t c) { impl_->type(c); });
}

}  // namespace zyno
