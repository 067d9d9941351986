// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// VirtualDisplays on the portal path: a stream of the portal's virtual source
// type, where the desktop offers one. The portal adds sources only when a
// session starts, so making the display asks for the session again with the
// virtual type (on portals that keep no grant the user answers again), and
// the display appears among Displays once that is granted; dropping it asks
// again without. Where the desktop offers no virtual source, none is made.
// The portal's virtual monitors end with their session, so nothing is left
// behind by a crashed run. Whether the desktop offers one is known only once
// the session's first request has read the portal's offer: not ready before.
//
// Main thread only.

#include <memory>

#include "platform/VirtualDisplays.h"
#include "platform/linux/portal/PortalSession.h"

namespace zyno {

class PortalVirtualDisplays final : public VirtualDisplays {
 public:
  explicit PortalVirtualDisplays(std::shared_ptr<PortalSession> session)
      : session_(std::move(session)) {}
  std::unique_ptr<VirtualDisplay> create(const std::string& name,
                                         const std::vector<VirtualDisplayMode>& modes) override;
  int removeLeftovers(const std::string&) override { return 0; }
  bool ready() override;
  ObserverToken observeReady(SerialQueue& queue, std::function<void()> onReady) override;

 private:
  std::shared_ptr<PortalSession> session_;
};

}  // namespace zyno
