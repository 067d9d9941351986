// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11VirtualDisplays.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

using Resources = std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)>;
using OutputInfo = std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)>;

struct Connection {
  x11::DisplayPtr display;
  // The screen's physical size per pixel when we connected, so a grown screen
  // keeps its dots per inch.
  double mmPerPixelX = 254.0 / 960.0;
  double mmPerPixelY = 254.0 / 960.0;
};

Resources resources(Display* d) {
  return Resources(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)), XRRFreeScreenResources);
}
OutputInfo outputInfo(Display* d, XRRScreenResources* res, RROutput output) {
  return OutputInfo(XRRGetOutputInfo(d, res, output), XRRFreeOutputInfo);
}
CrtcInfo crtcInfo(Display* d, XRRScreenResources* res, RRCrtc crtc) {
  return CrtcInfo(XRRGetCrtcInfo(d, res, crtc), XRRFreeCrtcInfo);
}

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

// The root window's size now (the connection's setup data is not updated).
std::pair<int, int> screenSize(Display* d) {
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &width, &height, &border, &depth);
  return {static_cast<int>(width), static_cast<int>(height)};
}

// Every monitor, active or not (an inactive one is a monitor whose outputs
// are all off; its definition stays until deleted).
std::vector<x11::Monitor> allMonitors(Display* d) {
  std::vector<x11::Monitor> result;
  int count = 0;
  XRRMonitorInfo* infos = XRRGetMonitors(d, DefaultRootWindow(d), False, &count);
  if (!infos) return result;
  for (int i = 0; i < count; ++i) {
    x11::Monitor m;
    m.name = infos[i].name;
    m.primary = infos[i].primary != 0;
    m.x = infos[i].x;
    m.y = infos[i].y;
    m.width = infos[i].width;
    m.height = infos[i].height;
    m.outputs.assign(infos[i].outputs, infos[i].outputs + infos[i].noutput);
    result.push_back(std::move(m));
  }
  XRRFreeMonitors(infos);
  return result;
}

std::optional<x11::Monitor> definedMonitor(Display* d, Atom name) {
  for (auto& m : allMonitors(d)) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

// The right and bottom edges of what the screen shows: active monitors and lit
// CRTCs (the server refuses a screen smaller than a lit CRTC).
Box occupied(Display* d) {
  Box box;
  auto grow = [&](int right, int bottom) {
    box.width = std::max(box.width, right);
    box.height = std::max(box.height, bottom);
  };
  for (auto& m : x11::monitors(d)) grow(m.x + m.width, m.y + m.height);
  if (Resources res = resources(d)) {
    for (int i = 0; i < res->ncrtc; ++i) {
      CrtcInfo crtc = crtcInfo(d, res.get(), res->crtcs[i]);
      if (crtc && crtc->mode != None) {
        grow(crtc->x + static_cast<int>(crtc->width), crtc->y + static_cast<int>(crtc->height));
      }
    }
  }
  return box;
}

// The selection a live display's maker owns. The server drops its owner when
// that client's connection closes, however it ends, so a display whose
// selection has no owner is a crashed run's, and one with an owner belongs
// to a host still running (this one or another on the same X server).
Atom ownerSelection(Display* d, const std::string& display, bool create) {
  return XInternAtom(d, ("_ZYNO_VIRTUAL_DISPLAY_OWNER " + display).c_str(), create ? False : True);
}

bool hasLiveOwner(Display* d, const std::string& display) {
  Atom selection = ownerSelection(d, display, false);
  return selection != None && XGetSelectionOwner(d, selection) != None;
}

std::string modeName(const std::string& display, const VirtualDisplayMode& mode) {
  return display + " " + std::to_string(mode.width) + "x" + std::to_string(mode.height);
}

bool setScreenSize(Connection& c, int width, int height) {
  Display* d = c.display.get();
  x11::ErrorTrap trap(d);
  XRRSetScreenSize(d, DefaultRootWindow(d), width, height,
                   std::max(1, static_cast<int>(width * c.mmPerPixelX + 0.5)),
                   std::max(1, static_cast<int>(height * c.mmPerPixelY + 0.5)));
  return trap.sync() == 0 && screenSize(d) == std::make_pair(width, height);
}

// Turns the CRTC off when it shows one of our modes.
void turnOffIfOurs(Display* d, XRRScreenResources* res, RRCrtc crtc, const std::string& prefix) {
  CrtcInfo info = crtcInfo(d, res, crtc);
  if (!info || info->mode == None) return;
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id != info->mode) continue;
    std::string name(res->modes[i].name, res->modes[i].nameLength);
    if (name.starts_with(prefix)) {
      XRRSetCrtcConfig(d, res, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    }
  }
}

// Takes modes named with `prefix` off every output and destroys them.
void destroyModes(Display* d, const std::string& prefix) {
  Resources res = resources(d);
  if (!res) return;
  for (int i = 0; i < res->nmode; ++i) {
    std::string name(res->modes[i].name, res->modes[i].nameLength);
    if (!name.starts_with(prefix)) continue;
    for (int o = 0; o < res->noutput; ++o) {
      OutputInfo info = outputInfo(d, res.get(), res->outputs[o]);
      if (!info) continue;
      for (int m = 0; m < info->nmode; ++m) {
        if (info->modes[m] == res->modes[i].id) {
          XRRDeleteOutputMode(d, res->outputs[o], res->modes[i].id);
        }
      }
    }
    XRRDestroyMode(d, res->modes[i].id);
  }
}

void setMonitor(Display* d, Atom name, const Box& box, RROutput output, const Connection& c) {
  XRRMonitorInfo* m = XRRAllocateMonitor(d, output != None ? 1 : 0);
  m->name = name;
  m->primary = False;
  m->automatic = False;
  if (output != None) {
    // No size: the server then follows the output's CRTC, so the monitor
    // goes away when the output is turned off.
    m->outputs[0] = output;
  } else {
    m->x = box.x;
    m->y = box.y;
    m->width = box.width;
    m->height = box.height;
    m->mwidth = std::max(1, static_cast<int>(box.width * c.mmPerPixelX + 0.5));
    m->mheight = std::max(1, static_cast<int>(box.height * c.mmPerPixelY + 0.5));
  }
  XRRSetMonitor(d, DefaultRootWindow(d), m);
  XFree(m);
}

// An unlit output that can show added modes, and a CRTC free to light it.
struct SpareOutput {
  RROutput output = None;
  RRCrtc crtc = None;
};

std::optional<SpareOutput> spareOutput(Display* d, XRRScreenResources* res) {
  for (int o = 0; o < res->noutput; ++o) {
    OutputInfo info = outputInfo(d, res, res->outputs[o]);
    if (!info || info->crtc != None) continue;
    // A connected output with modes of its own is a real monitor someone
    // turned off; it is not ours to light.
    if (info->connection == RR_Connected && info->nmode > 0) continue;
    for (int c = 0; c < info->ncrtc; ++c) {
      CrtcInfo crtc = crtcInfo(d, res, info->crtcs[c]);
      if (crtc && crtc->mode == None && crtc->noutput == 0) {
        return SpareOutput{res->outputs[o], info->crtcs[c]};
      }
    }
  }
  return std::nullopt;
}

class X11VirtualDisplay final : public VirtualDisplay {
 public:
  X11VirtualDisplay(std::shared_ptr<Connection> connection, std::string name, Atom atom)
      : c_(std::move(connection)), name_(std::move(name)), atom_(atom) {
    std::tie(originalWidth_, originalHeight_) = screenSize(c_->display.get());
  }

  ~X11VirtualDisplay() override { undo(); }

  DisplayID id() const override { return static_cast<DisplayID>(atom_); }

  bool exists() override {
    if (gone_) return false;
    // A monitor over an output that was turned off stays listed, at 0x0.
    auto m = x11::monitor(c_->display.get(), atom_);
    gone_ = !m || !isOurs(*m) || !hasOurPlace(*m);
    return !gone_;
  }

  // Takes the owner selection before anything is made, so another host's
  // leftover removal never sees the display without a live owner. False when
  // someone else holds it.
  bool claim() {
    Display* d = c_->display.get();
    Atom selection = ownerSelection(d, name_, true);
    if (XGetSelectionOwner(d, selection) != None) return false;
    x11::ErrorTrap trap(d);
    owner_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, owner_, CurrentTime);
    return trap.sync() == 0 && XGetSelectionOwner(d, selection) == owner_;
  }

  // Lights a spare output to the right of everything; false when there is
  // none or the server refuses a step (what was done is then undone).
  bool makeOnOutput(const std::vector<VirtualDisplayMode>& modes) {
    Display* d = c_->display.get();
    if (!claim()) return false;
    Resources res = resources(d);
    if (!res) return false;
    auto spare = spareOutput(d, res.get());
    if (!spare) return false;
    output_ = spare->output;
    x11::ErrorTrap trap(d);
    std::vector<RRMode> ids;
    for (const auto& mode : modes) {
      RRMode id = createMode(res.get(), mode);
      if (id == None) return false;
      XRRAddOutputMode(d, output_, id);
      ids.push_back(id);
    }
    if (trap.sync() != 0) return false;
    box_ = place(modes.front());
    if (!growScreen()) return false;
    // Adding modes moved the configuration's time stamp on.
    res = resources(d);
    if (!res) return false;
    Status status = XRRSetCrtcConfig(d, res.get(), spare->crtc, CurrentTime, box_.x, box_.y,
                                     ids.front(), RR_Rotate_0, &output_, 1);
    if (status != Success || trap.sync() != 0) return false;
    crtc_ = spare->crtc;
    setMonitor(d, atom_, box_, output_, *c_);
    return trap.sync() == 0 && exists();
  }

  // Grows the screen to the right and puts a monitor with no output there.
  bool makeOnScreen(const VirtualDisplayMode& mode) {
    Display* d = c_->display.get();
    if (!claim()) return false;
    box_ = place(mode);
    if (!growScreen()) return false;
    x11::ErrorTrap trap(d);
    setMonitor(d, atom_, box_, None, *c_);
    return trap.sync() == 0 && exists();
  }

 private:
  // Ours: over our output, or (with no output) where we put it.
  bool isOurs(const x11::Monitor& m) const {
    if (output_ != None) return m.outputs == std::vector<RROutput>{output_};
    return m.outputs.empty() && hasOurPlace(m);
  }
  bool hasOurPlace(const x11::Monitor& m) const {
    return m.x == box_.x && m.y == box_.y && m.width == box_.width && m.height == box_.height;
  }

  Box place(const VirtualDisplayMode& mode) const {
    return Box{occupied(c_->display.get()).width, 0, mode.width, mode.height};
  }

  bool growScreen() {
    Display* d = c_->display.get();
    auto [width, height] = screenSize(d);
    int wantWidth = std::max(width, box_.right());
    int wantHeight = std::max(height, box_.bottom());
    if (wantWidth == width && wantHeight == height) return true;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    if (!XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minWidth, &minHeight, &maxWidth,
                               &maxHeight) ||
        wantWidth > maxWidth || wantHeight > maxHeight) {
      return false;
    }
    grown_ = true;
    grownWidth_ = wantWidth;
    grownHeight_ = wantHeight;
    return setScreenSize(*c_, wantWidth, wantHeight);
  }

  RRMode createMode(XRRScreenResources* res, const VirtualDisplayMode& mode) {
    Display* d = c_->display.get();
    std::string name = modeName(name_, mode);
    for (int i = 0; i < res->nmode; ++i) {
      if (std::string(res->modes[i].name, res->modes[i].nameLength) == name) {
        return res->modes[i].id;
      }
    }
    // Reduced-blanking timings: the numbers only have to be a valid mode.
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(mode.width);
    info.height = static_cast<unsigned>(mode.height);
    info.hSyncStart = info.width + 48;
    info.hSyncEnd = info.width + 80;
    info.hTotal = info.width + 160;
    info.vSyncStart = info.height + 3;
    info.vSyncEnd = info.height + 9;
    info.vTotal = info.height + 23;
    info.dotClock = static_cast<unsigned long>(info.hTotal) * info.vTotal *
                    static_cast<unsigned long>(mode.refreshHz);
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    x11::ErrorTrap trap(d);
    RRMode id = XRRCreateMode(d, DefaultRootWindow(d), &info);
    if (trap.sync() != 0) return None;
    return id;
  }

  void undo() {
    Display* d = c_->display.get();
    x11::ErrorTrap trap(d);
    if (crtc_ != None) {
      if (Resources res = resources(d)) turnOffIfOurs(d, res.get(), crtc_, name_ + " ");
    }
    // Only a definition that is still ours goes; one made by someone else
    // since under the same name stays.
    if (auto m = definedMonitor(d, atom_); m && isOurs(*m)) {
      XRRDeleteMonitor(d, DefaultRootWindow(d), atom_);
    }
    if (output_ != None) destroyModes(d, name_ + " ");
    trap.sync();
    if (grown_ && screenSize(d) == std::make_pair(grownWidth_, grownHeight_)) {
      Box used = occupied(d);
      int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
      XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minWidth, &minHeight, &maxWidth, &maxHeight);
      setScreenSize(*c_, std::max({originalWidth_, used.width, minWidth}),
                    std::max({originalHeight_, used.height, minHeight}));
    }
    // Last, so the display counts as live until it is gone.
    if (owner_ != None) XDestroyWindow(d, owner_);
    XSync(d, False);
  }

  std::shared_ptr<Connection> c_;
  const std::string name_;
  const Atom atom_;
  Window owner_ = None;
  Box box_;
  RROutput output_ = None;
  RRCrtc crtc_ = None;
  int originalWidth_ = 0;
  int originalHeight_ = 0;
  bool grown_ = false;
  int grownWidth_ = 0;
  int grownHeight_ = 0;
  bool gone_ = false;
};

class X11VirtualDisplaysImpl final : public VirtualDisplays {
 public:
  explicit X11VirtualDisplaysImpl(const std::string& displayName)
      : c_(std::make_shared<Connection>()) {
    c_->display = x11::openDisplay(displayName);
    Display* d = c_->display.get();
    int screen = DefaultScreen(d);
    if (DisplayWidth(d, screen) > 0 && DisplayWidthMM(d, screen) > 0) {
      c_->mmPerPixelX = double(DisplayWidthMM(d, screen)) / DisplayWidth(d, screen);
    }
    if (DisplayHeight(d, screen) > 0 && DisplayHeightMM(d, screen) > 0) {
      c_->mmPerPixelY = double(DisplayHeightMM(d, screen)) / DisplayHeight(d, screen);
    }
  }

  std::unique_ptr<VirtualDisplay> create(const std::string& name,
                                         const std::vector<VirtualDisplayMode>& modes) override {
    if (modes.empty() || name.empty()) return nullptr;
    Display* d = c_->display.get();
    int major = 0, minor = 0;
    if (!XRRQueryVersion(d, &major, &minor) || major < 1 || (major == 1 && minor < 5)) {
      return nullptr;
    }
    Atom atom = XInternAtom(d, name.c_str(), False);
    // A monitor of that name is someone else's (ours would have a handle),
    // and so is a name another live host holds.
    if (definedMonitor(d, atom) || hasLiveOwner(d, name)) return nullptr;
    {
      auto display = std::make_unique<X11VirtualDisplay>(c_, name, atom);
      if (display->makeOnOutput(modes)) return display;
    }
    auto display = std::make_unique<X11VirtualDisplay>(c_, name, atom);
    if (display->makeOnScreen(modes.front())) return display;
    return nullptr;
  }

  int removeLeftovers(const std::string& name) override {
    Display* d = c_->display.get();
    // A display of this name with a live owner is in use, by us or by
    // another host on this X server: the name alone says nothing of a crash.
    if (hasLiveOwner(d, name)) return 0;
    const std::string prefix = name + " ";
    Atom atom = XInternAtom(d, name.c_str(), True);
    int removed = 0;
    std::optional<Box> area;
    x11::ErrorTrap trap(d);
    if (atom != None) {
      if (auto m = definedMonitor(d, atom)) {
        if (Resources res = resources(d)) {
          for (RROutput output : m->outputs) {
            OutputInfo info = outputInfo(d, res.get(), output);
            if (info && info->crtc != None) turnOffIfOurs(d, res.get(), info->crtc, prefix);
          }
        }
        XRRDeleteMonitor(d, DefaultRootWindow(d), atom);
        area = Box{m->x, m->y, m->width, m->height};
        ++removed;
      }
    }
    destroyModes(d, prefix);
    trap.sync();
    if (area) shrinkAfter(*area);
    XSync(d, False);
    return removed;
  }

 private:
  // Takes back the part of the screen a leftover held at its right or bottom
  // edge that nothing else uses; the size before it was made is not known.
  void shrinkAfter(const Box& area) {
    Display* d = c_->display.get();
    auto [width, height] = screenSize(d);
    Box used = occupied(d);
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    XRRGetScreenSizeRange(d, DefaultRootWindow(d), &minWidth, &minHeight, &maxWidth, &maxHeight);
    int newWidth = width;
    int newHeight = height;
    if (area.right() >= width && used.width < width) newWidth = std::max(used.width, minWidth);
    if (area.bottom() >= height && used.height < height) {
      newHeight = std::max(used.height, minHeight);
    }
    if (newWidth > 0 && newHeight > 0 && (newWidth != width || newHeight != height)) {
      setScreenSize(*c_, newWidth, newHeight);
    }
  }

  std::shared_ptr<Connection> c_;
};

}  // namespace

std::shared_ptr<VirtualDisplays> X11VirtualDisplays::create(const std::string& displayName) {
  return std::make_shared<X11VirtualDisplaysImpl>(displayName);
}

}  // namespace zyno
