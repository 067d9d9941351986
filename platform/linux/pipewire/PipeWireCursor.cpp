// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/pipewire/PipeWireCursor.h"

namespace zyno {

std::optional<Point> PipeWireCursor::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::optional<CursorPicture> PipeWireCursor::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

bool PipeWireCursor::reported() const {
  std::lock_guard lock(mutex_);
  return reported_;
}

std::optional<Size> PipeWireCursor::pictureSize() const {
  std::lock_guard lock(mutex_);
  return pictureSize_;
}

void PipeWireCursor::setPosition(std::optional<Point> position) {
  std::lock_guard lock(mutex_);
  position_ = position;
  reported_ = true;
}

void PipeWireCursor::setPictureSize(Size size) {
  std::lock_guard lock(mutex_);
  pictureSize_ = size;
}

void PipeWireCursor::setPicture(CursorPicture picture) {
  // FNV-1a over the size, the hot spot and the pixels.
  uint64_t hash = 1469598103934665603ULL;
  const auto mix = [&hash](uint64_t byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (int v : {picture.width, picture.height, static_cast<int>(picture.hotSpot.x),
                static_cast<int>(picture.hotSpot.y)}) {
    for (int i = 0; i < 4; ++i) mix((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  }
  for (uint8_t b : picture.rgba) mix(b);
  picture.hash = hash;
  std::lock_guard lock(mutex_);
  // Producers may send the bitmap again with every move: the same picture
  // is no new cursor, and a new serial would have it encoded and sent anew.
  if (picture_ && picture_->hash == hash && picture_->width == picture.width &&
      picture_->height == picture.height && picture_->hotSpot == picture.hotSpot) {
    return;
  }
  picture.serial = ++serial_;
  picture_ = std::move(picture);
}

}  // namespace zyno
