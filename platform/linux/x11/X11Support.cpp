// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11Support.h"

#include <mutex>

namespace zyno::x11 {

namespace {

// Errors go to the thread that made the request (replies are read on it),
// so a thread-local record lets each connection's owner check its own calls.
thread_local int lastErrorCode = 0;

// Keeps the first code and ignores later ones until an ErrorTrap resets the record, as follow-on
// errors would hide the cause. Xlib ignores the return value.
int recordError(Display*, XErrorEvent* event) {
  if (lastErrorCode == 0) lastErrorCode = event->error_code;
  return 0;
}

// Xlib has one error handler per process, so a single installation covers every connection;
// call_once allows displays to be opened from several threads at once.
void installErrorHandler() {
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(recordError); });
}

}  // namespace

Error error(X11Error code, std::string description) {
  return Error(errorDomain, static_cast<int>(code), std::move(description));
}

Error posixError(int code, std::string description) {
  return Error(posixDomain, code, std::move(description));
}

void DisplayCloser::operator()(Display* display) const {
  if (display) XCloseDisplay(display);
}

DisplayPtr openDisplay(const std::string& name) {
  // Goes first, so that no connection made here runs under Xlib's default handler, which exits the
  // process.
  installErrorHandler();
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    throw error(X11Error::cannotOpenDisplay,
                "cannot open X display " + (name.empty() ? std::string("$DISPLAY") : name));
  }
  return DisplayPtr(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), saved_(lastErrorCode) {
  // Errors of earlier requests arrive during this sync and are cleared by the next line, so they
  // are not blamed on the trapped calls.
  XSync(display_, False);
  lastErrorCode = 0;
}

// Puts back the code from before the trap, so errors recorded inside it do not show in an
// enclosing trap. There is no sync here: call sync() before the trap ends to catch errors still on
// their way.
ErrorTrap::~ErrorTrap() { lastErrorCode = saved_; }

int ErrorTrap::sync() {
  XSync(display_, False);
  return lastErrorCode;
}

std::vector<Monitor> monitors(Display* display) {
  std::vector<Monitor> result;
  int major = 0;
  int minor = 0;
  int eventBase = 0;
  int errorBase = 0;
  // Version 1.4 gives an empty list; 1.5 and 2.0 pass.
  if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
      !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
    return result;
  }
  int count = 0;
  XRRMonitorInfo* infos = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!infos) return result;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = infos[i];
    Monitor m;
    m.name = info.name;
    m.primary = info.primary != 0;
    m.x = info.x;
    m.y = info.y;
    m.width = info.width;
    m.height = info.height;
    // Copied because XRRFreeMonitors below also frees the output arrays.
    m.outputs.assign(info.outputs, info.outputs + info.noutput);
    result.push_back(std::move(m));
  }
  XRRFreeMonitors(infos);
  return result;
}

// Asks the server for the whole list on each call, so the result is a snapshot.
std::optional<Monitor> monitor(Display* display, Atom name) {
  for (auto& m : monitors(display)) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

std::optional<PointerPosition> pointerPosition(Display* display) {
  Window root = 0;
  Window child = 0;
  PointerPosition at;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at.x, &at.y, &windowX,
                     &windowY, &mask)) {
    return std::nullopt;
  }
  return at;
}

std::optional<std::string> edidMonitorName(Display* display, RROutput output) {
  // True looks the atom up without creating it; if it does not exist, no output can have the
  // property.
  Atom edid = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
  if (edid == None) return std::nullopt;
  ErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  // The length counts 32-bit units, so 64 asks for up to 256 bytes.
  int status = XRRGetOutputProperty(display, output, edid, 0, 64, False, False, AnyPropertyType,
                                    &type, &format, &items, &after, &raw);
  // Takes ownership before the checks, so each return below frees the data.
  XPtr<unsigned char> data(raw);
  // With format 8, items counts bytes; 128 is one full base block, which keeps every index below
  // in range.
  if (trap.sync() != 0 || status != Success || format != 8 || items < 128) return std::nullopt;
  // The base block holds four 18-byte descriptors; tag 0xFC is the name.
  for (size_t offset = 54; offset + 18 <= 126; offset += 18) {
    // Offsets run 54, 72, 90 and 108; 126 fails the loop's test.
    const unsigned char* d = data.get() + offset;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0xFC) {
      std::string name;
      // The text fills bytes 5 to 17, at most 13 characters, and a shorter one ends at a newline;
      // padding spaces are trimmed next.
      for (int i = 5; i < 18 && d[i] != '\n' && d[i] != 0; ++i)
        name.push_back(static_cast<char>(d[i]));
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // A blank name does not end the search; the next descriptor may hold one.
      if (!name.empty()) return name;
    }
  }
  return std::nullopt;
}

std::string atomName(Display* display, Atom atom) {
  ErrorTrap trap(display);
  XPtr<char> name(XGetAtomName(display, atom));
  // An invalid atom gives an empty string, which callers can treat as no name.
  if (trap.sync() != 0 || !name) return {};
  return name.get();
}

}  // namespace zyno::x11
