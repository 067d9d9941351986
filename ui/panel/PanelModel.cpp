// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/panel/PanelModel.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace zyno {

// Turns the controller's current state into plain values for the cards, so the choice of what
// shows and with which words is made here and not in the widgets. of() reads the controller and
// leaves the wording of the pill, the lid, the live line and the addresses to the helpers below.
// Nothing is kept between calls.
PanelModel PanelModel::of(const HostController& c, bool copied) {
  using Kind = HostController::Status::Kind;
  const auto& status = c.status();
  PairingLink link = c.pairingLink();
  PanelModel m;
  m.header = {link.name, pill(status.kind)};

  bool screen = c.screenAccess();
  bool input = c.accessibilityAccess();
  const bool direct = c.directSharingOffered();
  // The values are positional and must follow the order of the struct's fields. The first one
  // shows the card: with both accesses granted it still shows if direct sharing is offered.
  m.permissions = {!screen || !input || direct, screen, input, !input, direct,
                   direct && c.directSharing()};

  // In the other states the connected part keeps its defaults.
  if (status.kind == Kind::connected) {
    const std::string& stats = c.liveStats();
    m.connected = {true, status.text,
                   stats.empty() ? std::string(Connected::noStatsYet) : liveLine(stats)};
  }

  m.pair = {c.pairingKey(),     link.url(),          copied ? Pair::copied : Pair::copyKey,
            c.pairingKeyKept(), c.pairingKeyAside(), c.pairingKeyLocked()};
  // Locked wins over pending when both hold; with neither, the hint keeps its default text. Either
  // one clears hasKey below, on which PairCard hides the code and the key and disables both
  // buttons.
  if (c.pairingKeyLocked()) {
    m.pair.hintText = Pair::lockedHint;
  } else if (c.pairingKeyPending()) {
    m.pair.hintText = Pair::pendingHint;
  }
  m.pair.hasKey = !c.pairingKeyLocked() && !c.pairingKeyPending();

  const auto& addresses = c.addresses();
  m.addresses.shown = !addresses.empty();
  for (const auto& address : addresses)
    m.addresses.rows.push_back({addressLabel(address), address.ip});
  // none_of is true for an empty list, but then `shown` is false and the hint is hidden with its
  // card.
  m.addresses.tailscaleHintShown = std::none_of(addresses.begin(), addresses.end(),
                                                [](const auto& a) { return a.isTailscale(); });

  m.availability = {c.keepAvailable(), c.virtualDisplayOn(), lidDetail(c.lid())};
  m.footer = {c.launchAtLogin()};
  return m;
}

PanelModel::Pill PanelModel::pill(HostController::Status::Kind kind) {
  using Kind = HostController::Status::Kind;
  switch (kind) {
    case Kind::connected: return {"Live", Tone::pink};
    case Kind::error: return {"Offline", Tone::orange};
    case Kind::ready: return {"Ready", Tone::green};
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case Kind::starting: break;
  }
  return {"Starting", Tone::secondary};
}

const char* PanelModel::lidDetail(HostController::Lid lid) {
  using Lid = HostController::Lid;
  switch (lid) {
    case Lid::onBattery: return Availability::displayOnBattery;
    case Lid::refused: return Availability::displayRefused;
    case Lid::plasma: return Availability::displayPlasma;
    // Both share the promise, the text the card is built with.
    case Lid::off:
    case Lid::keptAwake: break;
  }
  return Availability::displayPromise;
}

std::string PanelModel::liveLine(const std::string& stats) {
  // The session's line: "<frames> fps · <megabits> Mbps · <width>×<height>".
  static constexpr std::string_view separator = " \u00b7 ";
  int frames = 0;
  // On success `end` points just past the digits, so the check below can ask for " fps" right
  // there. A line of another form is returned unchanged.
  auto [end, error] = std::from_chars(stats.data(), stats.data() + stats.size(), frames);
  auto last = stats.rfind(separator);
  if (error != std::errc() ||
      !std::string_view(end, stats.data() + stats.size()).starts_with(" fps") ||
      last == std::string::npos) {
    return stats;
  }
  if (frames >= Connected::movingFrames) return stats;
  // Below movingFrames only the part from the last separator is kept: "0 fps · 1 Mbps · 1920×1080"
  // becomes the `still` text followed by " · 1920×1080".
  return std::string(Connected::still) + stats.substr(last);
}

std::string PanelModel::addressLabel(const NetworkInfo::Address& address) {
  // Asked first, so such an address gets this label whatever its interface is called.
  if (address.isTailscale()) return "Tailscale";
  const std::string& name = address.interface;
  // "enp3s0", "eth0" and "wlan0" match by their beginnings; "tun0" matches none and is shown under
  // its own name.
  for (const char* prefix : {"en", "eth", "wl"}) {
    if (name.starts_with(prefix)) return "Wi-Fi / Ethernet";
  }
  return name;
}

}  // namespace zyno
