// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XFixesCursorSource.h"

#include <X11/extensions/Xfixes.h>

#include <mutex>

#include "base/Error.h"
#include "platform/PngWriter.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {
namespace {

// Turns the cursor the X server shows into a CursorPicture with straight-alpha RGBA pixels and a
// content hash, and keeps the last result. currentCursor drains the event queue, where a cursor
// notification sets the dirty flag; only a set flag leads to a new fetch, which pictureOf converts
// for the cache. One lock covers the connection, event base, cache and flag together, because a
// failed fetch can replace the connection in mid-call. pointerLocation uses the same connection
// and so takes the same lock.
uint64_t fnv1a(uint64_t hash, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// XFixes gives premultiplied ARGB in the low 32 bits of each long.
CursorPicture pictureOf(const XFixesCursorImage& image) {
  CursorPicture shape;
  shape.serial = image.cursor_serial;
  shape.width = image.width;
  shape.height = image.height;
  shape.hotSpot = Point{double(image.xhot), double(image.yhot)};
  const size_t count = size_t{image.width} * image.height;
  shape.rgba.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const auto argb = static_cast<uint32_t>(image.pixels[i]);
    const uint32_t a = argb >> 24;
    // Undoes the premultiplication, rounding to nearest: alpha 128 with a stored 64 gives (64 *
    // 255 + 64) / 128 = 128. The zero-alpha test must precede the division, and the cap holds a
    // channel larger than its alpha at 255.
    const auto channel = [&](int shift) -> uint8_t {
      const uint32_t premultiplied = (argb >> shift) & 0xFF;
      if (a == 0) return 0;
      return static_cast<uint8_t>(std::min<uint32_t>(255, (premultiplied * 255 + a / 2) / a));
    };
    shape.rgba[i * 4 + 0] = channel(16);
    shape.rgba[i * 4 + 1] = channel(8);
    shape.rgba[i * 4 + 2] = channel(0);
    shape.rgba[i * 4 + 3] = static_cast<uint8_t>(a);
  }
  // Hashed ahead of the pixels, so that equal bytes in another shape (2x8 against 4x4) or with
  // another hot spot hash differently. The serial stays out of the hash.
  const int32_t header[] = {shape.width, shape.height, image.xhot, image.yhot};
  uint64_t hash =
      fnv1a(0xcbf29ce484222325ULL, reinterpret_cast<const uint8_t*>(header), sizeof header);
  shape.hash = fnv1a(hash, shape.rgba.data(), shape.rgba.size());
  return shape;
}

}  // namespace

struct XFixesCursorSource::Impl {
  std::mutex mutex;
  std::string name;
  x11::DisplayPtr display;
  int eventBase = 0;
  // Empty after a failed or empty read, and that answer too is repeated until the next change.
  std::optional<CursorPicture> cached;
  // A change was announced and not yet read.
  bool dirty = true;
};

namespace {

// A connection that hears of every change of the displayed cursor.
x11::DisplayPtr connect(const std::string& name, int& eventBase) {
  x11::DisplayPtr display = x11::openDisplay(name);
  Display* d = display.get();
  int errorBase = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(d, &eventBase, &errorBase) || !XFixesQueryVersion(d, &major, &minor) ||
      major < 2) {
    throw x11::error(x11::X11Error::noXFixes, "the X server has no XFIXES 2 extension");
  }
  XFixesSelectCursorInput(d, DefaultRootWindow(d), XFixesDisplayCursorNotifyMask);
  XFlush(d);
  return display;
}

}  // namespace

std::shared_ptr<XFixesCursorSource> XFixesCursorSource::create(const std::string& display) {
  auto impl = std::make_unique<Impl>();
  impl->name = display;
  impl->display = connect(display, impl->eventBase);
  return std::shared_ptr<XFixesCursorSource>(new XFixesCursorSource(std::move(impl)));
}

XFixesCursorSource::XFixesCursorSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XFixesCursorSource::~XFixesCursorSource() = default;

std::optional<CursorPicture> XFixesCursorSource::currentCursor() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->display.get();
  // XPending flushes and reads what the server has sent.
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    // The server assigns extension event numbers at run time, hence the offset from the base.
    if (event.type == impl_->eventBase + XFixesCursorNotify) impl_->dirty = true;
  }
  if (!impl_->dirty) return impl_->cached;
  impl_->dirty = false;
  XFixesCursorImage* image = XFixesGetCursorImage(d);
  if (!image) {
    // When the program that made the cursor has gone, a connection that was
    // open before gets no image of it, while a new one does: start afresh
    // once for this change.
    try {
      // The assignment closes the old connection, so `d` dangles from here on. If connect throws,
      // the old connection stays in place. The new one selects cursor events before the image is
      // fetched, so a later change is still announced.
      impl_->display = connect(impl_->name, impl_->eventBase);
    } catch (const Error&) {
      impl_->cached.reset();
      return std::nullopt;
    }
    image = XFixesGetCursorImage(impl_->display.get());
  }
  if (!image) {
    impl_->cached.reset();
    return std::nullopt;
  }
  x11::XPtr<XFixesCursorImage> owner(image);
  if (image->width == 0 || image->height == 0 || !image->pixels) {
    impl_->cached.reset();
    return std::nullopt;
  }
  impl_->cached = pictureOf(*image);
  return impl_->cached;
}

std::optional<Point> XFixesCursorSource::pointerLocation() {
  std::lock_guard lock(impl_->mutex);
  const auto at = x11::pointerPosition(impl_->display.get());
  if (!at) return std::nullopt;
  return Point{double(at->x), double(at->y)};
}

std::optional<Bytes> XFixesCursorSource::png(const CursorPicture& shape) {
  return PngWriter::encodePacked(shape.rgba, shape.width, shape.height);
}

}  // namespace zyno
