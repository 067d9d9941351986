// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A login item whose state the test sets; records register and unregister.

#include <optional>
#include <string>
#include <vector>

#include "platform/LoginItem.h"

namespace zyno::test {

class FakeLoginItem : public LoginItem {
 public:
  bool enabled() override { return isEnabled; }
  void registerItem() override;
  void unregisterItem() override;

  bool isEnabled = false;
  // When set, register and unregister throw zyno::Error with this description
  // and leave the state alone.
  std::optional<std::string> failure;
  std::vector<std::string> calls;  // "register", "unregister"
};

}  // namespace zyno::test
