// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Holds the two power assertions of the host: no idle system sleep while the
// user wants the computer available, no idle display sleep while a device is
// viewing. The controller says what to hold; this class never reads settings
// and reports nothing.
//
// Main thread only. `power` must outlive the object.

#include <memory>

#include "platform/PowerManager.h"

namespace zyno {

class KeepAwake {
 public:
  static constexpr const char* systemReason =
      "Zyno Vivador keeps this computer available for your iPhone and iPad";
  static constexpr const char* displayReason =
      "A device is viewing this computer with Zyno Vivador";

  static std::shared_ptr<KeepAwake> create(PowerManager& power);
  ~KeepAwake();
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;

  // Idempotent: true holds one system-sleep assertion however often it is
  // called, false releases it if held. Never touches the display slot.
  void setAvailable(bool on);
  // The same for the display-sleep assertion.
  void setViewing(bool on);

  PowerManager::Assertion systemAssertion() const { return systemAssertion_; }
  PowerManager::Assertion displayAssertion() const { return displayAssertion_; }

 private:
  explicit KeepAwake(PowerManager& power) : power_(power) {}
  void set(PowerManager::Assertion& slot, PowerManager::Kind kind, const char* reason, bool on);

  PowerManager& power_;
  PowerManager::Assertion systemAssertion_ = 0;
  PowerManager::Assertion displayAssertion_ = 0;
};

}  // namespace zyno
