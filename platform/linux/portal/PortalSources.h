// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What ScreenCast.SelectSources asks for: the monitors, and the virtual
// source type while a virtual display is wanted. The portal adds sources
// only when a session starts, so a change of the wish takes a new session
// (PortalSession::restart).

#include <cstdint>

#include "platform/linux/portal/PortalSession.h"

namespace zyno {

struct PortalSourceSelection {
  uint32_t types = portalMonitorSource;
  bool multiple = true;
  uint32_t cursorMode = portalCursorEmbedded;
  bool operator==(const PortalSourceSelection&) const = default;
};
// The virtual type only when wanted and offered; the cursor as metadata where
// offered, else embedded in the pictures.
PortalSourceSelection portalSourceSelection(uint32_t availableSourceTypes,
                                            uint32_t availableCursorModes, bool wantsVirtual);

}  // namespace zyno
