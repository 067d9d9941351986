// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalSources.h"

namespace zyno {

// Starts from the struct's defaults and changes only what the portal's masks allow: offered types
// 5 with a virtual display wanted give 1 | 4 = 5, otherwise 1 stays.
PortalSourceSelection portalSourceSelection(uint32_t availableSourceTypes,
                                            uint32_t availableCursorModes, bool wantsVirtual) {
  PortalSourceSelection selection;
  if (wantsVirtual && (availableSourceTypes & portalVirtualSource)) {
    selection.types |= portalVirtualSource;
  }
  selection.cursorMode =
      (availableCursorModes & portalCursorMetadata) ? portalCursorMetadata : portalCursorEmbedded;
  return selection;
}

}  // namespace zyno
