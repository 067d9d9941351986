// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Screen content made in memory for the CPU-only benchmarks: a photo-like
// texture with text-like bars, seen either as full motion (the whole picture
// slides 8 pixels a frame) or as a desktop (a window dragged across a still
// background and a line of text changing). BGRA, 4 bytes a pixel.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace zyno::bench {

enum class Content { desktop, fullMotion };

class SyntheticScreen {
 public:
  SyntheticScreen(int width, int height)
      : width_(width), height_(height), texture_(static_cast<size_t>(2 * width) * height * 4) {
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < 2 * width; ++x) {
        unsigned noise = random() & 0x1F;
        unsigned r = (x * 255 / (2 * width) + noise) & 0xFF;
        unsigned g = (y * 255 / height + noise) & 0xFF;
        unsigned b = ((x ^ y) & 0x40) ? 200 : 40;
        if ((y / 14) % 3 == 0 && (x / 7) % 5 != 0) r = g = b = 20;
        uint8_t* p = &texture_[(static_cast<size_t>(y) * 2 * width + x) * 4];
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
        p[3] = 0xFF;
      }
    }
  }

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return width_ * 4; }

  // Frame `n` of `content` into `out` (stride() bytes a row).
  void draw(Content content, int n, uint8_t* out) const {
    const size_t row = static_cast<size_t>(width_) * 4;
    const size_t textureRow = row * 2;
    if (content == Content::fullMotion) {
      const int offset = (n * 8) % width_;
      for (int y = 0; y < height_; ++y) {
        std::memcpy(out + y * row, &texture_[y * textureRow + offset * 4], row);
      }
      return;
    }
    for (int y = 0; y < height_; ++y) {
      std::memcpy(out + y * row, &texture_[y * textureRow + (width_ / 2) * 4], row);
    }
    const int x = 200 + (n * 6) % 400;
    for (int y = 0; y < 400 && 200 + y < height_; ++y) {
      std::memcpy(out + (200 + y) * row + x * 4, &texture_[y * textureRow], 600 * 4);
    }
    const int source = (n * 37) % width_;
    for (int y = 0; y < 20; ++y) {
      std::memcpy(out + (height_ - 100 + y) * row + 100 * 4,
                  &texture_[(300 + y) * textureRow + source * 4], 300 * 4);
    }
  }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> texture_;
};

}  // namespace zyno::bench
