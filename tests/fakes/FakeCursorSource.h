// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A cursor source the test drives: the picture and location it reports, and
// how often a PNG was asked for. One thread (the test's).

#include <functional>
#include <optional>

#include "platform/CursorSource.h"

namespace zyno::test {

class FakeCursorSource : public CursorSource {
 public:
  std::optional<CursorPicture> currentCursor() override { return picture; }
  std::optional<Point> pointerLocation() override { return location; }
  // The PNG is the picture's hash in eight bytes, unless pngFails.
  std::optional<Bytes> png(const CursorPicture& shape) override;

  // A solid picture of `width` by `height` with its hot spot and hash.
  static CursorPicture makePicture(int width, int height, Point hotSpot, uint64_t hash);

  std::optional<CursorPicture> picture;
  std::optional<Point> location;
  int pngCalls = 0;
  // Called inside png(), before it answers.
  std::function<void()> onPng;
  bool pngFails = false;
};

}  // namespace zyno::test
