// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The brand tile: a rounded square filled with the brand gradient and the
// solid glyph in white on it (the panel header's 30-pixel tile). Without a
// tile size it is the bare glyph (the welcome window's 56-pixel glyph).
//
// Main thread.

#include <QWidget>

namespace zyno {

class GlyphTile : public QWidget {
 public:
  // A `tile` by `tile` square with corner `radius` around a `glyph`-pixel glyph.
  GlyphTile(int tile, int radius, int glyph, QWidget* parent = nullptr);
  // The bare white glyph of `glyph` pixels.
  GlyphTile(int glyph, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int radius_;
  int glyph_;
  bool tile_;
};

}  // namespace zyno
