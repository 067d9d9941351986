// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The displays of the portal path: one per stream of the granted session.
// A display's id stays the same for the same monitor across sessions (a hash
// of the portal's stream id, or of its place and size where it gives none);
// the portal's virtual streams are numbered in their order. Bounds are the
// streams' logical places (streams without one are laid out left to right);
// the main display is the first stream. Nothing is listed while nothing is
// granted, and observers hear when the list changes.
//
// Any thread; change handlers run on the queue given.

#include <memory>
#include <optional>
#include <vector>

#include "platform/Displays.h"
#include "platform/linux/portal/PortalSession.h"

namespace zyno::PortalDisplays {

struct Entry {
  DisplayID id = 0;
  Rect bounds;
  uint32_t nodeId = 0;
  bool isVirtual = false;
  bool operator==(const Entry&) const = default;
};

// The displays of `state`, in the portal's order (empty unless granted).
std::vector<Entry> list(const PortalState& state);
// The id the first virtual stream's display gets.
DisplayID firstVirtualID();
// The entry whose bounds hold `point`, else the one nearest to it; nothing
// when there is none.
std::optional<Entry> at(const std::vector<Entry>& entries, Point point);

std::shared_ptr<Displays> create(std::shared_ptr<PortalSession> session);

}  // namespace zyno::PortalDisplays
