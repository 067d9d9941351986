// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The X screen saver, through an X connection of its own: suspended while
// the display must stay on, its idle timer restarted for user activity, and
// its turning off watched as a sign that the screen woke. Free of Xlib
// headers, so the D-Bus services can hold one.
//
// One thread at a time (its owner's); the connection closes with the object,
// which also ends any suspension made through it.

#include <memory>
#include <string>

namespace zyno::x11 {

class XScreenSaver {
 public:
  // Connects to `display` (empty: $DISPLAY); nothing when it cannot be opened.
  static std::unique_ptr<XScreenSaver> open(const std::string& display);
  ~XScreenSaver();
  XScreenSaver(const XScreenSaver&) = delete;
  XScreenSaver& operator=(const XScreenSaver&) = delete;

  // Suspends the screen saver (and the display's power saving with it) for as
  // long as this connection stays open, or lifts that again. False, doing
  // nothing, when the server lacks MIT-SCREEN-SAVER 1.1.
  bool suspend(bool suspended);
  // Restarts the idle timer, as input would.
  void reset();

  // Asks the server to tell when the screen saver turns on or off; false when
  // it has no MIT-SCREEN-SAVER. Call once, before reading.
  bool watchNotifications();
  // For poll(): readable when the server has sent something.
  int fd() const;
  // Reads what the server has sent, without blocking: how many times the
  // screen saver turned off.
  int readTurnedOff();

 private:
  struct Impl;
  explicit XScreenSaver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno::x11
