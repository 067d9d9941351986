// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the popup panel goes: next to the tray icon when its geometry is
// known, else next to the pointer; below it when it sits in the upper half
// of its screen, above it otherwise, centred on it across, and always kept
// inside the screen's available area (which leaves the desktop's panels out).
//
// Pure; any thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace zyno::PanelPlacement {

inline constexpr int kGap = 4;

QPoint topLeft(const std::optional<QRect>& icon, QPoint pointer, const QRect& available,
               QSize panel);

}  // namespace zyno::PanelPlacement
