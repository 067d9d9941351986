// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The interface address list from getifaddrs. Any thread.

#include "platform/Interfaces.h"

namespace zyno {

class LinuxInterfaces : public Interfaces {
 public:
  std::vector<InterfaceAddress> list() override;
};

}  // namespace zyno
