// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-marker-painter: draws on an X display for the end-to-end benchmark.
//
// A marker square at the top-left corner flips between two colours at known
// monotonic times ("flip t=NS rgb=R,G,B" on stdout, flushed as it happens),
// over content chosen by --content:
//   still    nothing else changes (and, with --no-marker, nothing at all)
//   desktop  a few window-sized regions change now and then, like a desktop
//   motion   the whole screen changes every frame
// It runs until killed, or for --seconds.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/MarkerOptions.h"

namespace {

using zyno::bench::monotonicNanoseconds;

unsigned long rgb(int r, int g, int b) {
  return (static_cast<unsigned long>(r) << 16) | (static_cast<unsigned long>(g) << 8) |
         static_cast<unsigned long>(b);
}

}  // namespace

int main(int argc, char** argv) {
  const zyno::bench::MarkerOptions options =
      zyno::bench::parseMarkerOptions(argc, argv, "zyno-marker-painter");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "zyno-marker-painter: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  GC gc = XCreateGC(dpy, root, 0, nullptr);

  // A desktop-like background: a few flat "windows" with sharp edges.
  XSetForeground(dpy, gc, rgb(40, 60, 90));
  XFillRectangle(dpy, root, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSetForeground(dpy, gc, rgb(230, 230, 230));
  XFillRectangle(dpy, root, gc, width / 8, height / 8, static_cast<unsigned>(width / 2),
                 static_cast<unsigned>(height / 2));
  XSetForeground(dpy, gc, rgb(250, 250, 240));
  XFillRectangle(dpy, root, gc, width / 2, height / 3, static_cast<unsigned>(width / 3),
                 static_cast<unsigned>(height / 2));
  XSync(dpy, False);

  // Full motion: a pre-rendered pattern, uploaded once into a pixmap and
  // copied onto the screen at a new offset every frame by the server.
  // Sending the picture every frame would put two gigabytes a second through
  // the socket at 4K, on the cores the measured pipelines share.
  Pixmap pattern = 0;
  if (options.content == "motion") {
    const int pw = width + 256;
    std::vector<uint32_t> pixels = zyno::bench::motionPattern(pw, height);
    XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(pw),
                                 static_cast<unsigned>(height), 32, pw * 4);
    pattern = XCreatePixmap(dpy, root, static_cast<unsigned>(pw), static_cast<unsigned>(height),
                            static_cast<unsigned>(DefaultDepth(dpy, screen)));
    XPutImage(dpy, pattern, gc, image, 0, 0, 0, 0, static_cast<unsigned>(pw),
              static_cast<unsigned>(height));
    image->data = nullptr;  // owned by `pixels`
    XDestroyImage(image);
    XSync(dpy, False);
  }

  const auto frame = std::chrono::nanoseconds(1'000'000'000 / 60);
  const int64_t start = monotonicNanoseconds();
  int64_t nextFlip = start + static_cast<int64_t>(options.flipEvery * 1e9);
  int64_t flips = 0;
  auto next = std::chrono::steady_clock::now();
  for (int64_t n = 0;; ++n) {
    const int64_t now = monotonicNanoseconds();
    if (options.seconds > 0 && now - start > static_cast<int64_t>(options.seconds * 1e9)) break;
    if (options.content == "motion" && pattern) {
      // The pattern leaves the marker's square alone: a capture taken between
      // a pattern over it and the marker painted again would show a flip that
      // never happened. The pattern sits in a pixmap on the server, so a frame
      // costs no picture upload.
      const int m = options.marker ? std::min(options.markerSize, std::min(width, height)) : 0;
      const int offset = static_cast<int>(n % 256);
      XCopyArea(dpy, pattern, root, gc, offset + m, 0, static_cast<unsigned>(width - m),
                static_cast<unsigned>(m), m, 0);
      XCopyArea(dpy, pattern, root, gc, offset, m, static_cast<unsigned>(width),
                static_cast<unsigned>(height - m), 0, m);
    } else if (options.content == "desktop" && n % 6 == 0) {
      // A text-cursor-sized blink and a small region being "typed into".
      const int k = static_cast<int>((n / 6) % 40);
      XSetForeground(dpy, gc, (n / 6) % 2 ? rgb(20, 20, 20) : rgb(230, 230, 230));
      XFillRectangle(dpy, root, gc, width / 8 + 40 + k * 14, height / 8 + 80, 10, 18);
      XSetForeground(dpy, gc, rgb(static_cast<int>((n * 7) % 255), 120, 200));
      XFillRectangle(dpy, root, gc, width / 2 + 40, height / 3 + 40, 300, 200);
    }
    if (options.marker && now >= nextFlip) {
      const auto [r, g, b] = zyno::bench::markerColour(++flips, options.colours);
      XSetForeground(dpy, gc, rgb(r, g, b));
      XFillRectangle(dpy, root, gc, 0, 0, static_cast<unsigned>(options.markerSize),
                     static_cast<unsigned>(options.markerSize));
      XSync(dpy, False);  // the time below is when the server has the change
      std::printf("flip t=%lld rgb=%d,%d,%d\n", static_cast<long long>(monotonicNanoseconds()), r,
                  g, b);
      std::fflush(stdout);
      nextFlip += static_cast<int64_t>(options.flipEvery * 1e9);
    } else {
      XFlush(dpy);
    }
    next += frame;
    std::this_thread::sleep_until(next);
  }
  if (pattern) XFreePixmap(dpy, pattern);
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
  return 0;
}
