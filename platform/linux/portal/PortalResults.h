// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The results of a portal Request's Response signal (its a{sv}), of the keys
// the session reads; the rest are skipped. A pure reader of a message: it
// does no call, so tests feed it messages they built themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/portal/PortalSession.h"

struct sd_bus_message;

namespace zyno {

struct PortalResults {
  std::optional<std::string> sessionHandle;
  std::optional<uint32_t> devices;
  std::optional<std::vector<PortalStream>> streams;
  std::optional<std::string> restoreToken;
  bool operator==(const PortalResults&) const = default;
};

// Reads the a{sv} at the read position of `m` (after the response code).
// Nothing when it is not an a{sv} or a known key holds another type than the
// portal documents.
std::optional<PortalResults> readPortalResults(sd_bus_message* m);

}  // namespace zyno
