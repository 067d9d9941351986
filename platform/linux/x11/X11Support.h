// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners and helpers shared by the X11 implementations. Included only by
// platform/linux .cpp files: it brings in the Xlib headers.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

namespace zyno::x11 {

// The errors of the X connection itself and of missing extensions: codes of
// domain `errorDomain`. A failed system call reports its errno under
// `posixDomain` instead (as the network code does), so a code means
// something only together with its domain.
inline constexpr const char* errorDomain = "X11";
inline constexpr const char* posixDomain = "posix";
enum class X11Error : int {
  cannotOpenDisplay = 1,
  noXTest = 2,
  noXFixes = 3,
};
Error error(X11Error code, std::string description);
// `code` is an errno value.
Error posixError(int code, std::string description);

struct DisplayCloser {
  void operator()(Display* display) const;
};
// One X connection; closing it frees every server resource it created.
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens `name` (empty: $DISPLAY) and makes sure X errors are recorded rather
// than ending the process. Throws X11Error::cannotOpenDisplay.
DisplayPtr openDisplay(const std::string& name);

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Catches the protocol errors of the calls made on this thread while it lives.
// Xlib reports errors asynchronously; sync() waits for the server's answers
// first, so it sees the errors of every call made before it.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // The first error code seen since construction, 0 if none.
  int sync();

 private:
  Display* display_;
  int saved_;
};

// A RandR 1.5 monitor as the server lists it (active monitors only).
struct Monitor {
  Atom name = 0;
  bool primary = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<RROutput> outputs;
};

// Current active monitors of the screen, in the server's order. Empty when
// RandR 1.5 is missing.
std::vector<Monitor> monitors(Display* display);
std::optional<Monitor> monitor(Display* display, Atom name);

// Where the pointer is, in root-window pixels of the default screen; nothing
// when it is on another screen.
struct PointerPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PointerPosition&) const = default;
};
std::optional<PointerPosition> pointerPosition(Display* display);

// The name stored in the output's EDID (descriptor 0xFC), if any.
std::optional<std::string> edidMonitorName(Display* display, RROutput output);
std::string atomName(Display* display, Atom atom);

}  // namespace zyno::x11
