// SPDX-License-Identifier: GPL-3.0-or-later
// What SelectDevices and SelectSources ask for, from what the portal offers.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/portal/PortalPersistence.h"
#include "platform/linux/portal/PortalSources.h"

namespace zyno {
namespace {

// Two functions turn what the portal offers into what is asked of it. The device choice adds a
// persist mode from version 2 on, and a token when it is not empty. The source choice takes
// monitors, adds the virtual type when it is both wanted and offered, and prefers cursor mode 4 to
// 2.
TEST(PortalSelectionTest, PersistenceAndSourcesFollowWhatThePortalOffers) {
  const std::optional<std::string> token = "token-1";
  EXPECT_EQ(portalDeviceSelection(1, token),
            (PortalDeviceSelection{3, std::nullopt, std::nullopt}));
  EXPECT_EQ(portalDeviceSelection(2, token), (PortalDeviceSelection{3, 2u, "token-1"}));
  EXPECT_EQ(portalDeviceSelection(2, std::string()), (PortalDeviceSelection{3, 2u, std::nullopt}));
  EXPECT_EQ(portalDeviceSelection(2, std::nullopt), (PortalDeviceSelection{3, 2u, std::nullopt}));

  struct Case {
    uint32_t sources, cursors;
    bool wantsVirtual;
    PortalSourceSelection expected;
  };
  const Case cases[] = {
      {1 | 2, 1 | 2 | 4, false, {1, true, 4}},
      {1 | 2, 1 | 2, false, {1, true, 2}},
      {1 | 2 | 4, 2 | 4, true, {5, true, 4}},
      {1 | 2, 2, true, {1, true, 2}},  // no virtual type offered
      {1 | 2 | 4, 2, false, {1, true, 2}},
  };
  for (const Case& c : cases) {
    // Offered types 1 | 2 | 4 with a virtual display wanted give 1 | 4 = 5; type 2 is left out
    // though offered.
    EXPECT_EQ(portalSourceSelection(c.sources, c.cursors, c.wantsVirtual), c.expected)
        << c.sources << " " << c.cursors << " " << c.wantsVirtual;
  }
}

}  // namespace
}  // namespace zyno
