#pragma once
// The X display the host serves: $DISPLAY when it answers, else a private
// Xvfb started for this run (a machine without a desktop can still be paired
// and watched). Made on the main thread before any other thread exists.

#include <memory>
#include <string>

#include "platform/linux/x11/PrivateXServer.h"

namespace zyno {

struct HostDisplay {
  std::string name;  // ":N"
  std::unique_ptr<PrivateXServer> privateServer;  // set when we started one

  // Throws zyno::Error when there is no display and Xvfb cannot start.
  static HostDisplay open();
};

}  // namespace zyno
