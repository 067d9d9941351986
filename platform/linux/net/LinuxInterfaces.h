#pragma once
// The interface address list from getifaddrs. Any thread.

#include "platform/Interfaces.h"

namespace zyno {

class LinuxInterfaces : public Interfaces {
 public:
  std::vector<InterfaceAddress> list() override;
};

}  // namespace zyno
