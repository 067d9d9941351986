// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Xorg with the dummy video driver as an ordinary X server on a free display
// number: no GPU, no input devices, its configuration and log in a temporary
// folder. Unlike Xvfb it has spare outputs (DUMMY1 and on) that take added
// modes, as a driver's VIRTUAL outputs do. Stopped by its process id. It
// takes only clients with its cookie, as PrivateXServer's servers do.

#include <memory>
#include <string>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

class PrivateXorg {
 public:
  // Starts the server and waits until it accepts connections. Throws
  // std::runtime_error (with the end of its log) when it does not come up.
  PrivateXorg();
  ~PrivateXorg();
  PrivateXorg(const PrivateXorg&) = delete;
  PrivateXorg& operator=(const PrivateXorg&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  std::string log() const;

 private:
  TempDir dir_;
  XServerCookie cookie_;
  std::unique_ptr<Child> server_;
  std::string display_;
};

}  // namespace zyno::test
