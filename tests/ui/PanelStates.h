// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The menu panel's condition table: the states the host can be in on the
// fake platform and which elements the panel shows in each, top to bottom.
// The model's test checks the model against it without a display; the
// widgets' test draws each state and checks the panel shows what the model
// says.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host/HostFixture.h"
#include "ui/panel/PanelModel.h"

namespace zyno::test {

struct PanelState {
  enum class Device { none, connected, withStats };
  const char* name;
  // Runs before the host starts.
  std::function<void(HostFixture&)> arrange;
  Device device;
  std::vector<std::string> shown;
  // Runs once the host has started, before a device connects.
  std::function<void(HostFixture&)> started = {};
  // The pair card's line about a new key that could not be saved.
  bool keyNotSaved = false;
};

inline const std::vector<PanelState>& panelStates() {
  using Device = PanelState::Device;
  const std::vector<std::string> ready{"header", "pairCard", "addressCard", "availabilityCard",
                                       "footer"};
  const std::vector<std::string> permission{"header",      "permissionsCard",  "pairCard",
                                            "addressCard", "availabilityCard", "footer"};
  const std::vector<std::string> connected{"header",      "connectedCard",    "pairCard",
                                           "addressCard", "availabilityCard", "footer"};
  static const std::vector<PanelState> states{
      {"ready", [](HostFixture&) {}, Device::none, ready},
      {"screenMissing", [](HostFixture& f) { f.privacy.capture = false; }, Device::none,
       permission},
      {"accessibilityMissing", [](HostFixture& f) { f.privacy.postEvents = false; }, Device::none,
       permission},
      {"connected", [](HostFixture&) {}, Device::connected, connected},
      {"connectedWithStats", [](HostFixture&) {}, Device::withStats, connected},
      {"noAddress",
       [](HostFixture& f) { f.interfaces.set({}); },
       Device::none,
       {"header", "pairCard", "availabilityCard", "footer"}},
      {"onlyTailscale",
       [](HostFixture& f) {
         f.interfaces.set({FakeInterfaces::ipv4("tailscale0", "100.101.102.103")});
       },
       Device::none, ready},
      {"offline", [](HostFixture& f) { f.listeners.refusePort(NetListenerFactory::anyPort); },
       Device::none, ready},
      {"keyNotSaved", [](HostFixture&) {}, Device::none, ready,
       [](HostFixture& f) {
         f.secrets.available = false;
         f.onMain([&] { f.controller->regeneratePairingKey(); });
         f.clock->runUntilIdle();
       },
       true},
  };
  return states;
}

// Starts the host in `state`; a connected device stays as long as the result.
inline std::unique_ptr<Client> enterPanelState(HostFixture& f, const PanelState& state) {
  state.arrange(f);
  f.startHost();
  if (state.started) state.started(f);
  std::unique_ptr<Client> phone;
  if (state.device != PanelState::Device::none) phone = f.connectAndGreet("Rosa's iPhone");
  if (state.device == PanelState::Device::withStats) {
    f.capture.pushFrame(makeTestFrame());
    f.clock->advance(seconds(2));
  }
  return phone;
}

// The object names of the elements `model` shows, in the panel's order.
inline std::vector<std::string> shownElements(const PanelModel& model) {
  std::vector<std::string> names{"header"};
  if (model.permissions.shown) names.push_back("permissionsCard");
  if (model.connected.shown) names.push_back("connectedCard");
  names.push_back("pairCard");
  if (model.addresses.shown) names.push_back("addressCard");
  names.push_back("availabilityCard");
  names.push_back("footer");
  return names;
}

inline void PrintTo(const PanelState& state, std::ostream* os) { *os << state.name; }

}  // namespace zyno::test
