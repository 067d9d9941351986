// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Linux implementations of every platform service, and the queues, for
// the desktop HostDisplay chose: an X display, a wlroots compositor, or a
// Wayland desktop's portal (on Wayland the XWayland display, if any, serves
// only the power and wake helpers' X screen-saver calls). Made on the main
// thread once the Qt application exists; hands the host a HostPlatform of
// references into itself, so it must outlive the controller. shutdown()
// stops the queues (network first, main last); the destructor then frees the
// services.

#include <memory>
#include <string>

#include "host/HostPlatform.h"

namespace zyno {

class AsioQueue;
class QtMainQueue;
struct HostDisplay;

class LinuxPlatform {
 public:
  explicit LinuxPlatform(const HostDisplay& display);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  HostPlatform host();
  SystemInfo& systemInfo();
  // Starts the desktop's screen-sharing request where there is one (the
  // portal path); elsewhere nothing is asked. Separate from construction so
  // that the desktop's dialog can open after the host's own first windows,
  // and so above them.
  void askToShare();
  void shutdown();

 private:
  struct Services;
  std::shared_ptr<QtMainQueue> mainQueue_;
  std::shared_ptr<AsioQueue> netQueue_;
  std::shared_ptr<AsioQueue> captureQueue_;
  std::shared_ptr<TaskPool> tasks_;
  std::unique_ptr<Services> services_;
};

}  // namespace zyno
