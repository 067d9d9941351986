// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Facts about this computer. Any thread.

#include <string>

namespace zyno {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The name the user gave the computer, never empty.
  virtual std::string computerName() = 0;
};

}  // namespace zyno
