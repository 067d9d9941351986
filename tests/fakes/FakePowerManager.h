// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A power manager that hands out identifiers and records what it was asked;
// the lid assertion can be refused and the battery and the lid's handler set,
// as logind and the desktop would.

#include <map>
#include <string>
#include <vector>

#include "platform/PowerManager.h"

namespace zyno::test {

class FakePowerManager : public PowerManager {
 public:
  struct Held {
    Kind kind;
    std::string reason;
    bool operator==(const Held&) const = default;
  };

  Assertion create(Kind kind, const std::string& reason) override;
  void release(Assertion assertion) override;
  void declareUserActivity(const std::string& name) override;
  bool onBattery() override { return battery; }
  LidHandler lidHandler() const override { return handler; }

  // How many assertions of `kind` are held now.
  int heldCount(Kind kind) const;

  std::map<Assertion, Held> held;
  std::vector<Held> created;            // every create, in order
  std::vector<Assertion> released;      // every release, in order
  std::vector<std::string> activities;  // every declareUserActivity name
  bool createFails = false;             // create then returns 0
  bool lidRefused = false;              // create(preventLidSleep) then returns 0
  bool battery = false;
  LidHandler handler = LidHandler::system;

 private:
  Assertion next_ = 1;
};

}  // namespace zyno::test
