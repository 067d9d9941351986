// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/XEventRecorder.h"

#include <X11/XKBlib.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <stdexcept>

namespace zyno::test {

// Covers the screen with a focused window and records the key presses, button events and motion
// that reach it. The constructor finishes its X set-up before it starts the thread; from then on
// loop() alone uses the connection, until the destructor has joined it. Records pass to the
// waiting test under mutex_, with changed_ as the wake-up. Key text comes from keymap_, a copy of
// the server's map, and a nonzero mappingLag keeps the old copy in use for that long after a
// change.
XEventRecorder::XEventRecorder(const std::string& display, std::chrono::milliseconds mappingLag)
    : mappingLag_(mappingLag) {
  display_ = XOpenDisplay(display.c_str());
  if (!display_) throw std::runtime_error("cannot open " + display);
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  // Stores the event number the server gave to XKB, by which loop() recognises its notifications.
  XkbQueryExtension(display_, &opcode, &xkbEvent_, &error, &major, &minor);
  XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from placing, resizing or holding back the window.
  attributes.override_redirect = True;
  attributes.event_mask =
      KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  window_ =
      XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                    static_cast<unsigned>(DisplayWidth(display_, screen)),
                    static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display_, window_);
  // Focus can be set only on a viewable window; before the map is done XSetInputFocus would fail
  // with BadMatch.
  for (;;) {
    XEvent event;
    XWindowEvent(display_, window_, StructureNotifyMask, &event);
    if (event.type == MapNotify) break;
  }
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  refreshKeymap();
  // Makes the server handle the set-up before the constructor returns, so input sent right after
  // it is caught.
  XSync(display_, False);
  thread_ = std::thread([this] { loop(); });
}

XEventRecorder::~XEventRecorder() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The loop looks at stop_ each round and sleeps 20 ms at most. The keymap and display are
  // released only after the join, as the thread uses both.
  thread_.join();
  if (keymap_) XkbFreeKeyboard(keymap_, XkbAllComponentsMask, True);
  XCloseDisplay(display_);
}

void XEventRecorder::refreshKeymap() {
  if (keymap_) XkbFreeKeyboard(keymap_, XkbAllComponentsMask, True);
  keymap_ = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
}

// The UTF-8 text of a press under the cached map and the event's modifiers; empty without a map
// and for keys that type nothing, such as Shift.
std::string XEventRecorder::textOf(const XKeyEvent& event) {
  unsigned consumed = 0;
  KeySym keysym = NoSymbol;
  if (!keymap_ || !XkbTranslateKeyCode(keymap_, static_cast<KeyCode>(event.keycode), event.state,
                                       &consumed, &keysym)) {
    return {};
  }
  char utf8[16] = {};
  if (xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), utf8, sizeof utf8) <= 0) return {};
  return utf8;
}

void XEventRecorder::loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    // Events Xlib has already read no longer show on the socket, so the poll happens only when its
    // queue is empty.
    if (XPending(display_) == 0) poll(&fd, 1, 20);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Record record;
      switch (event.type) {
        case KeyPress:
          // Times are server milliseconds: with a change at 1000 and a lag of 200, a press at 1150
          // uses the old map and one at 1200 fetches the new one first.
          if (changedAt_ && event.xkey.time >= *changedAt_ + mappingLag_.count()) {
            changedAt_.reset();
            refreshKeymap();
          }
          record.type = Record::Type::key;
          record.text = textOf(event.xkey);
          record.state = event.xkey.state;
          break;
        case ButtonPress:
        case ButtonRelease:
          record.type =
              event.type == ButtonPress ? Record::Type::buttonPress : Record::Type::buttonRelease;
          record.button = static_cast<int>(event.xbutton.button);
          record.x = event.xbutton.x_root;
          record.y = event.xbutton.y_root;
          // X reports the state just before the event, so a press does not show its own button
          // while the release does.
          record.state = event.xbutton.state;
          break;
        case MotionNotify:
          record.type = Record::Type::motion;
          record.x = event.xmotion.x_root;
          record.y = event.xmotion.y_root;
          record.state = event.xmotion.state;
          break;
        case MappingNotify:
          XRefreshKeyboardMapping(&event.xmapping);
          if (mappingLag_.count() == 0) refreshKeymap();
          continue;
        default:
          // The number is known only at run time, so it cannot be a case label. Other events, such
          // as the window's own structure changes, are dropped.
          if (event.type != xkbEvent_) continue;
          // With a lag, the first change sets the time and later ones before the refresh do not
          // extend it.
          if (mappingLag_.count() == 0) {
            refreshKeymap();
          } else if (!changedAt_) {
            // The XKB notify carries the server time of the change.
            changedAt_ = reinterpret_cast<XkbAnyEvent*>(&event)->time;
          }
          continue;
      }
      std::lock_guard lock(mutex_);
      records_.push_back(record);
      changed_.notify_all();
    }
  }
}

bool XEventRecorder::waitFor(const std::function<bool(const std::vector<Record>&)>& done,
                             double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so records already there count. It runs with
  // mutex_ held and must be quick, as loop() cannot add records meanwhile.
  return changed_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return done(records_); });
}

// Compares the whole text typed since the last clear(), so leftovers of an earlier step prevent a
// match. After a time-out it returns what did arrive, for the test to report.
std::string XEventRecorder::waitForText(const std::string& expected, double timeoutSeconds) {
  std::string typed;
  waitFor(
      [&](const std::vector<Record>& records) {
        typed.clear();
        for (const Record& r : records) {
          if (r.type == Record::Type::key) typed += r.text;
        }
        return typed == expected;
      },
      timeoutSeconds);
  return typed;
}

std::vector<XEventRecorder::Record> XEventRecorder::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void XEventRecorder::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace zyno::test
