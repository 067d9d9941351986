// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Power assertions on a Linux desktop:
// - no idle system sleep: a logind inhibitor of "idle" only, taken over the
//   system bus and held as the file descriptor logind returns (a suspend the
//   user asks for is never blocked);
// - no idle display sleep: the X screen saver suspended, and
//   org.freedesktop.ScreenSaver.Inhibit on the session bus where a desktop
//   provides it;
// - user activity: the X screen saver reset, and SimulateUserActivity.
// A missing bus, logind, screen saver service or X display is skipped quietly.
//
// Main thread only.

#include <map>
#include <memory>
#include <string>

#include "platform/PowerManager.h"

namespace zyno {

class LinuxPowerManager : public PowerManager {
 public:
  // `xDisplay`: the X display whose screen saver is managed ("" for $DISPLAY).
  explicit LinuxPowerManager(std::string xDisplay = "");
  ~LinuxPowerManager() override;
  LinuxPowerManager(const LinuxPowerManager&) = delete;
  LinuxPowerManager& operator=(const LinuxPowerManager&) = delete;

  Assertion create(Kind kind, const std::string& reason) override;
  void release(Assertion assertion) override;
  void declareUserActivity(const std::string& name) override;

 private:
  struct Held;
  struct Connections;
  int inhibitIdle(const std::string& reason);

  std::string xDisplay_;
  std::unique_ptr<Connections> connections_;
  std::map<Assertion, Held> held_;
  Assertion next_ = 1;
};

}  // namespace zyno
