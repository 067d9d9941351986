// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PanelPlacement.h"

#include <algorithm>

namespace zyno::PanelPlacement {

QPoint topLeft(const std::optional<QRect>& icon, QPoint pointer, const QRect& available,
               QSize panel) {
  QRect anchor = icon && icon->isValid() ? *icon : QRect(pointer, QSize(1, 1));
  int x = anchor.center().x() - panel.width() / 2;
  bool below = anchor.center().y() < available.center().y();
  int y = below ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - panel.height();
  // A panel larger than the screen keeps its top-left corner on it.
  x = std::max(available.left(), std::min(x, available.right() + 1 - panel.width()));
  y = std::max(available.top(), std::min(y, available.bottom() + 1 - panel.height()));
  return {x, y};
}

}  // namespace zyno::PanelPlacement
