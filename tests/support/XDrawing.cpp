// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/XDrawing.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace zyno::test {

// Paints solid blocks on the root window and builds the same picture in memory, so that a capture
// can be compared with it. Both sides take their blocks from pattern() and therefore agree for
// equal size and variant. Xlib buffers drawing and pointer requests on this connection, so sync()
// has to come before anything that depends on them being done.
struct XDrawing::Impl {
  Display* display = nullptr;
  GC gc = nullptr;
};

XDrawing::XDrawing(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(display.c_str());
  if (!impl_->display) throw std::runtime_error("cannot open " + display);
  impl_->gc = XCreateGC(impl_->display, DefaultRootWindow(impl_->display), 0, nullptr);
}

XDrawing::~XDrawing() {
  XFreeGC(impl_->display, impl_->gc);
  XCloseDisplay(impl_->display);
}

void XDrawing::fill(const Block& b) {
  XSetForeground(impl_->display, impl_->gc, b.rgb);  // 24-bit TrueColor: pixel = 0xRRGGBB
  XFillRectangle(impl_->display, DefaultRootWindow(impl_->display), impl_->gc, b.x, b.y,
                 static_cast<unsigned>(b.width), static_cast<unsigned>(b.height));
}

std::vector<XDrawing::Block> XDrawing::pattern(int width, int height, int variant) {
  static const uint32_t colours[] = {0xFFFFFF, 0x000000, 0xE03020, 0x20B040, 0x2040E0,
                                     0xF0D000, 0x808080, 0x30C0C0, 0xC040C0, 0x604020};
  std::vector<Block> blocks;
  int cols = 8;
  int rows = 6;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Neighbours compute their shared edge alike, so there are no gaps or overlaps: at width 100
      // column 0 spans 0 to 12 and column 1 spans 12 to 25.
      int x0 = c * width / cols;
      int x1 = (c + 1) * width / cols;
      int y0 = r * height / rows;
      int y1 = (r + 1) * height / rows;
      // The index moves by 1 to the right and by 3 downwards, so touching sides always differ in
      // colour. A variant must not be negative; variant 10 equals variant 0.
      blocks.push_back({x0, y0, x1 - x0, y1 - y0, colours[(r * 3 + c + variant) % 10]});
    }
  }
  return blocks;
}

void XDrawing::drawPattern(int width, int height, int variant) {
  for (auto& b : pattern(width, height, variant)) fill(b);
}

RgbaImage XDrawing::picture(int width, int height, int variant) {
  // The blocks cover the whole area, so each pixel gets written below.
  RgbaImage image{width, height, Bytes(static_cast<size_t>(width) * height * 4)};
  for (auto& b : pattern(width, height, variant)) {
    for (int y = b.y; y < b.y + b.height; ++y) {
      for (int x = b.x; x < b.x + b.width; ++x) {
        uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>(b.rgb >> 16);
        p[1] = static_cast<uint8_t>(b.rgb >> 8);
        p[2] = static_cast<uint8_t>(b.rgb);
        p[3] = 255;
      }
    }
  }
  return image;
}

void XDrawing::movePointer(int x, int y) {
  // With no source window the move is unconditional and x, y are root coordinates.
  XWarpPointer(impl_->display, None, DefaultRootWindow(impl_->display), 0, 0, 0, 0, x, y);
}

void XDrawing::sync() { XSync(impl_->display, False); }

}  // namespace zyno::test
