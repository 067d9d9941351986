// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "platform/SystemInfo.h"

namespace zyno::test {

// Reports whatever its public field holds, so a test can change the computer name between calls.
class FakeSystemInfo : public SystemInfo {
 public:
  explicit FakeSystemInfo(std::string name = "Test Computer") : name(std::move(name)) {}
  std::string computerName() override { return name; }
  std::string name;
};

}  // namespace zyno::test
