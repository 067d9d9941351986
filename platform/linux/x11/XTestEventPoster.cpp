// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XTestEventPoster.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/Error.h"
#include "platform/ModifierChord.h"
#include "platform/Utf16.h"
#include "platform/linux/evdev/VirtualKeyCodes.h"
#include "platform/linux/x11/X11Support.h"
#include "platform/linux/x11/XUnicodeTyper.h"

namespace zyno {

struct XTestEventPoster::Impl {
  x11::DisplayPtr display;
  std::unique_ptr<XUnicodeTyper> typer;
  int minKeycode = 8;
  int maxKeycode = 255;
  // Scroll not yet worth a whole click, kept for the next event.
  double pendingX = 0;
  double pendingY = 0;
  // The modifier keys held for the key in progress.
  ModifierChord chord;

  Display* dpy() const { return display.get(); }

  void press(const std::vector<KeyStroke>& strokes) {
    for (const KeyStroke& k : strokes) {
      // X keycodes are evdev codes + 8.
      XTestFakeKeyEvent(dpy(), k.code + 8, k.down ? True : False, CurrentTime);
    }
  }

  void wheel(double& pending, int32_t delta, unsigned positiveButton, unsigned negativeButton) {
    pending += delta;
    const double whole = std::trunc(pending / pixelsPerWheelClick);
    pending -= whole * pixelsPerWheelClick;
    int clicks = static_cast<int>(std::min(std::fabs(whole), double{maxWheelClicksPerEvent}));
    if (std::fabs(whole) > maxWheelClicksPerEvent) pending = 0;
    const unsigned button = whole > 0 ? positiveButton : negativeButton;
    for (; clicks > 0; --clicks) {
      XTestFakeButtonEvent(dpy(), button, True, CurrentTime);
      XTestFakeButtonEvent(dpy(), button, False, CurrentTime);
    }
  }
};

std::shared_ptr<XTestEventPoster> XTestEventPoster::create(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->display = x11::openDisplay(display);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->dpy(), &eventBase, &errorBase, &major, &minor)) {
    throw x11::error(x11::X11Error::noXTest, "the X server has no XTEST extension");
  }
  XDisplayKeycodes(impl->dpy(), &impl->minKeycode, &impl->maxKeycode);
  impl->typer = std::make_unique<XUnicodeTyper>(impl->dpy());
  return std::shared_ptr<XTestEventPoster>(new XTestEventPoster(std::move(impl)));
}

XTestEventPoster::XTestEventPoster(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XTestEventPoster::~XTestEventPoster() {
  // Nothing the client pressed stays down; then the spare bindings go.
  impl_->press(impl_->chord.releaseAll());
  impl_->typer.reset();
  XSync(impl_->dpy(), False);
}

std::optional<Point> XTestEventPoster::pointerLocation() {
  const auto at = x11::pointerPosition(impl_->dpy());
  if (!at) return std::nullopt;
  return Point{double(at->x), double(at->y)};
}

void XTestEventPoster::mouseMoved(Point to, std::optional<MouseButton>) {
  // X derives drags from the buttons held, so the drag needs no event type.
  constexpr double limit = std::numeric_limits<int>::max() / 2;
  if (!std::isfinite(to.x) || !std::isfinite(to.y) || std::fabs(to.x) > limit ||
      std::fabs(to.y) > limit) {
    return;
  }
  XTestFakeMotionEvent(impl_->dpy(), -1, static_cast<int>(std::lround(to.x)),
                       static_cast<int>(std::lround(to.y)), CurrentTime);
  XFlush(impl_->dpy());
}

void XTestEventPoster::mouseButton(MouseButton button, bool down, int) {
  // The click count is dropped: X programs count clicks from their timing.
  unsigned number = 1;
  if (button == MouseButton::middle) number = 2;
  if (button == MouseButton::right) number = 3;
  XTestFakeButtonEvent(impl_->dpy(), number, down ? True : False, CurrentTime);
  XFlush(impl_->dpy());
}

void XTestEventPoster::scrollPixels(int32_t dx, int32_t dy) {
  // Wheel up (4) and left (6) are the positive directions.
  impl_->wheel(impl_->pendingY, dy, 4, 5);
  impl_->wheel(impl_->pendingX, dx, 6, 7);
  XFlush(impl_->dpy());
}

void XTestEventPoster::key(uint16_t keyCode, bool down, ModifierKeys modifiers) {
  const auto code = VirtualKeyCodes::evdev(keyCode);
  if (!code) return;
  const int keycode = *code + 8;
  if (keycode < impl_->minKeycode || keycode > impl_->maxKeycode) return;
  impl_->press(impl_->chord.key(*code, down, modifiers));
  XFlush(impl_->dpy());
}

namespace {

using utf16::forEachCodePoint;

}  // namespace

void XTestEventPoster::text(std::u16string_view units) {
  // A character of several code points (a letter with combining accents, an
  // emoji sequence) is typed code point by code point.
  forEachCodePoint(units, [&](char32_t c) { impl_->typer->type(c); });
}

Duration XTestEventPoster::prepareText(std::u16string_view units) {
  Duration wait = Duration::zero();
  forEachCodePoint(units, [&](char32_t c) { wait = std::max(wait, impl_->typer->prepare(c)); });
  return wait;
}

}  // namespace zyno
