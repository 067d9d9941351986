// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A shared-memory XImage of one size, attached to one X connection: the
// screen is read into it with one XShmGetImage and no copy through the
// socket. It owns the segment, the image and the attachment; the connection
// must outlive it. Same thread rules as the connection's owner.
// Included only by platform/linux/x11 .cpp files: it brings in the Xlib headers.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

namespace zyno::x11 {

class XShmImage {
 public:
  // An image of the default screen's visual. Throws zyno::Error: capture
  // errors noSharedImage, unsupportedPixels (not 32 bits a pixel) and
  // sharedMemoryRefused, or the errno of shmget and shmat (domain "posix").
  XShmImage(Display* display, int width, int height);
  ~XShmImage();
  XShmImage(const XShmImage&) = delete;
  XShmImage& operator=(const XShmImage&) = delete;

  // Reads the image's size of `window` from (x, y); false when the server
  // refuses (for example, the area is no longer on the screen).
  bool read(Window window, int x, int y);
  // BGRA, `stride` bytes a row.
  uint8_t* data() { return reinterpret_cast<uint8_t*>(image_->data); }
  int stride() const { return image_->bytes_per_line; }
  int width() const { return image_->width; }
  int height() const { return image_->height; }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

}  // namespace zyno::x11
