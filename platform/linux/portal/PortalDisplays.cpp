// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalDisplays.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zyno::PortalDisplays {

namespace {

DisplayID hash(const std::string& text) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  // Zero is kept out of the ids because mainDisplayID() answers 0 when there is no display.
  return h == 0 ? 1 : h;
}

DisplayID virtualID(int index) { return hash("virtual:" + std::to_string(index)); }

class Impl final : public Displays {
 public:
  explicit Impl(std::shared_ptr<PortalSession> session) : session_(std::move(session)) {}

  std::vector<DisplayID> activeDisplayIDs() override {
    std::vector<DisplayID> ids;
    for (const auto& e : list(session_->state())) ids.push_back(e.id);
    return ids;
  }
  std::optional<Rect> bounds(DisplayID id) override {
    if (auto e = find(id)) return e->bounds;
    return std::nullopt;
  }
  DisplayID mainDisplayID() override {
    auto entries = list(session_->state());
    return entries.empty() ? 0 : entries.front().id;
  }
  // The portal tells logical sizes only; the stream's pixels may be more on
  // a scaled monitor.
  std::optional<Size> modePixelSize(DisplayID id) override {
    if (auto e = find(id)) return e->bounds.size;
    return std::nullopt;
  }
  std::optional<std::string> name(DisplayID id) override {
    auto e = find(id);
    if (!e) return std::nullopt;
    if (e->isVirtual) return std::string("Virtual display");
    return std::nullopt;
  }

  ObserverToken observeChanges(SerialQueue& queue, std::function<void()> onChange) override {
    // Each observer compares with the list it last saw.
    auto last = std::make_shared<std::vector<Entry>>(list(session_->state()));
    // `last` is shared so that each copy of the handler compares with the same list. Entries
    // compare by node id too, so the same monitors under new PipeWire nodes count as a change.
    return session_->observe(queue, [last, onChange = std::move(onChange)](const PortalState& s) {
      auto now = list(s);
      if (now == *last) return;
      *last = std::move(now);
      onChange();
    });
  }

 private:
  std::optional<Entry> find(DisplayID id) {
    for (const auto& e : list(session_->state())) {
      if (e.id == id) return e;
    }
    return std::nullopt;
  }

  std::shared_ptr<PortalSession> session_;
};

}  // namespace

// Works in two passes. The first finds the right edge of the streams that have a place, the second
// sets the others side by side from there. With one stream at x 0, 2560 wide, and two without a
// place, 1920 and 1280 wide, those two start at 2560 and 4480.
std::vector<Entry> list(const PortalState& state) {
  std::vector<Entry> out;
  if (state.phase != PortalPhase::granted) return out;
  double right = 0;
  for (const auto& s : state.streams) {
    if (s.hasPosition) right = std::max(right, double(s.x + s.width));
  }
  int virtuals = 0;
  for (const auto& s : state.streams) {
    Entry e;
    e.nodeId = s.nodeId;
    e.isVirtual = s.sourceType == portalVirtualSource;
    if (s.hasPosition) {
      e.bounds = {{double(s.x), double(s.y)}, {double(s.width), double(s.height)}};
    } else {
      e.bounds = {{right, 0}, {double(s.width), double(s.height)}};
      right += s.width;
    }
    if (e.isVirtual) {
      // Virtual streams are counted apart from the others, so the first one gets firstVirtualID()
      // wherever it stands in the list.
      e.id = virtualID(virtuals++);
    } else if (!s.id.empty()) {
      e.id = hash("id:" + s.id);
    } else {
      // The prefixes "id:", "rect:" and "virtual:" keep the three kinds of text apart, so that a
      // portal id reading like a rectangle is not hashed as one.
      e.id = hash("rect:" + std::to_string(s.x) + "," + std::to_string(s.y) + "," +
                  std::to_string(s.width) + "," + std::to_string(s.height));
    }
    // Two streams that look alike still get ids of their own.
    while (std::any_of(out.begin(), out.end(), [&](const Entry& o) { return o.id == e.id; })) {
      // The earlier stream keeps the plain hash and the later one is hashed again until its id is
      // free. Which of two alike gets which id thus depends on the portal's order.
      e.id = hash(std::to_string(e.id) + "+");
    }
    out.push_back(e);
  }
  return out;
}

DisplayID firstVirtualID() { return virtualID(0); }

std::optional<Entry> at(const std::vector<Entry>& entries, Point p) {
  std::optional<Entry> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& e : entries) {
    // Zero inside the bounds, else how far the point lies beyond them. The last pixel is maxX - 1,
    // as the right edge is outside: for a display from 0 to 1920, x 1925 is 1925 - 1919 = 6 away,
    // and x -10 is 10 away.
    const double dx = std::max({e.bounds.minX() - p.x, 0.0, p.x - (e.bounds.maxX() - 1)});
    const double dy = std::max({e.bounds.minY() - p.y, 0.0, p.y - (e.bounds.maxY() - 1)});
    const double d = std::hypot(dx, dy);
    // Strictly less, so of two displays equally near, or of mirrored ones that both hold the
    // point, the earlier in the list wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = e;
    }
  }
  return best;
}

std::shared_ptr<Displays> create(std::shared_ptr<PortalSession> session) {
  return std::make_shared<Impl>(std::move(session));
}

}  // namespace zyno::PortalDisplays
