// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/XShmImage.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>

#include "platform/ScreenCapture.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno::x11 {

// Builds a window-sized pixel buffer that this process and the X server both map, then lets read
// fill it on request. The constructor creates the image header, allocates and maps the segment,
// and attaches the server last. A throwing constructor runs no destructor, so each failure path
// releases what it has already acquired.
XShmImage::XShmImage(Display* display, int width, int height) : display_(display) {
  int screen = DefaultScreen(display);
  image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                           ZPixmap, nullptr, &info_, static_cast<unsigned>(width),
                           static_cast<unsigned>(height));
  if (!image_) {
    throw captureError(CaptureError::noSharedImage, "cannot create a shared-memory image");
  }
  if (image_->bits_per_pixel != 32) {
    XDestroyImage(image_);
    throw captureError(CaptureError::unsupportedPixels, "the X screen is not 32 bits per pixel");
  }
  info_.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
  if (info_.shmid < 0) {
    const int failure = errno;
    XDestroyImage(image_);
    throw posixError(failure, "shmget failed");
  }
  info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
  // Saved now because the shmctl below may overwrite errno.
  const int attachFailure = errno;
  // Marked for removal at once: the segment goes when the last user detaches,
  // even if this process dies.
  shmctl(info_.shmid, IPC_RMID, nullptr);
  if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
    image_->data = nullptr;
    XDestroyImage(image_);
    throw posixError(attachFailure, "shmat failed");
  }
  info_.readOnly = False;
  // XShmAttach only queues a request, so a refusal shows up at the sync. Our own mapping keeps the
  // segment, already marked for removal, alive until the server attaches.
  ErrorTrap trap(display);
  XShmAttach(display, &info_);
  if (trap.sync() != 0) {
    shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    throw captureError(CaptureError::sharedMemoryRefused,
                       "the X server cannot attach shared memory");
  }
}

XShmImage::~XShmImage() {
  XShmDetach(display_, &info_);
  // Waits until the server has handled the detach, so the shmdt that follows drops the last
  // mapping.
  XSync(display_, False);
  shmdt(info_.shmaddr);
  image_->data = nullptr;
  XDestroyImage(image_);
}

bool XShmImage::read(Window window, int x, int y) {
  return XShmGetImage(display_, window, image_, x, y, AllPlanes) != 0;
}

}  // namespace zyno::x11
