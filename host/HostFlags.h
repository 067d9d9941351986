// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The controller's switches that sessions read on the network queue. One
// instance per controller, shared by reference with every session; written
// only by HostController::publishFlags(). Readers copy it under its lock.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/Guarded.h"

namespace zyno {

struct HostFlags {
  bool virtualDisplay = false;
  // The virtual display's id while one exists.
  std::optional<uint32_t> virtualDisplayID;
  bool keepAwake = false;
  bool operator==(const HostFlags&) const = default;
};

using SharedHostFlags = std::shared_ptr<Guarded<HostFlags>>;

}  // namespace zyno
