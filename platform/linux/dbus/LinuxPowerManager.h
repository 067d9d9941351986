// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Power assertions on a Linux desktop:
// - no idle system sleep: a logind inhibitor of "idle" only, taken over the
//   system bus and held as the file descriptor logind returns (a suspend the
//   user asks for is never blocked);
// - no idle display sleep: the X screen saver suspended, and
//   org.freedesktop.ScreenSaver.Inhibit on the session bus where a desktop
//   provides it;
// - no lid sleep: a logind inhibitor of "handle-lid-switch", held the same
//   way; polkit's default grants it to local sessions, active or not, and to
//   nobody else, and a refusal is logged and returned as 0;
// - user activity: the X screen saver reset, and SimulateUserActivity;
// - battery: logind's OnExternalPower (false there means on battery);
// - the lid's handler: KDE Plasma when $XDG_CURRENT_DESKTOP names KDE, whose
//   PowerDevil holds the lid inhibitor for the whole session and suspends on
//   its own lid setting, bypassing every inhibition (GNOME's settings daemon
//   leaves the lid to logind, taking the inhibitor only while an external
//   monitor is on, and suspends nothing itself).
// A missing bus, logind, screen saver service or X display is otherwise
// skipped quietly.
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
  bool onBattery() override;
  LidHandler lidHandler() const override;

 private:
  struct Held;
  struct Connections;
  // The inhibitor's descriptor; -1 with the reason in `*refusal` when refused.
  int inhibit(const char* what, const std::string& reason, std::string* refusal);

  std::string xDisplay_;
  LidHandler lidHandler_;
  std::unique_ptr<Connections> connections_;
  std::map<Assertion, Held> held_;
  Assertion next_ = 1;
};

}  // namespace zyno
