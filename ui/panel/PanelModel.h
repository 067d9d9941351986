// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the menu panel shows, as a plain value: which elements are present,
// every text and every switch position, computed from the controller's
// published state and the panel's own `copied`. The panel's rules live here
// so they are tested without a display; the widgets take the value and only
// draw it (fonts, fitting, colours and the QR image stay theirs; the tile
// hides itself when a link cannot be encoded).
//
// The fixed texts are here too, beside the ones that change, so every word
// of the panel is in one place.
//
// Pure: any thread that may read the controller (its main queue).

#include <string>
#include <vector>

#include "host/HostController.h"
#include "system/NetworkInfo.h"

namespace zyno {

struct PanelModel {
  // The status colour by name; the widget picks the shade from its palette.
  enum class Tone { pink, orange, green, secondary };

  struct Pill {
    std::string label;
    Tone tone = Tone::secondary;
    bool operator==(const Pill&) const = default;
  };

  struct Header {
    static constexpr const char* title = "Zyno Vivador";
    std::string computerName;
    Pill status;
    bool operator==(const Header&) const = default;
  };

  struct Permissions {
    static constexpr const char* title = "Finish setup";
    static constexpr const char* screenTitle = "Screen sharing";
    static constexpr const char* screenDetail = "To show your screen";
    static constexpr const char* inputTitle = "Remote control";
    static constexpr const char* inputDetail = "To move the pointer and type";
    static constexpr const char* allow = "Allow";
    // GNOME's direct session, the person's choice.
    static constexpr const char* directTitle = "Share without asking";
    static constexpr const char* directDetail =
        "Zyno Vivador shares this screen and accepts control from paired devices without asking "
        "on screen each time, so the pairing key is the only gate.";
    // Present while either permission is missing, and wherever the desktop
    // offers sharing without asking (its switch lives here).
    bool shown = false;
    // A granted row has a check and no "Allow".
    bool screenGranted = false;
    bool inputGranted = false;
    // "Already enabled?", where the desktop keeps grants to offer it.
    bool alreadyEnabledShown = false;
    // The switch "Share without asking", where offered, and its position.
    bool directShown = false;
    bool directOn = false;
    bool operator==(const Permissions&) const = default;
  };

  struct Connected {
    static constexpr const char* noStatsYet = "Connected";
    static constexpr const char* disconnect = "Disconnect";
    static constexpr const char* still = "Still";
    // A second that carried fewer frames reads as still. The card sits on the
    // screen it describes: each new line it draws is a frame of its own (two
    // when the damage comes in parts), counted in the next second. Were one
    // or two frames a rate, a still screen would read 0, then 1, then 0, and
    // stream itself forever.
    static constexpr int movingFrames = 3;
    bool shown = false;
    std::string device;
    // The live statistics, "Connected" until their first line; "Still" and
    // the size while the picture is not moving.
    std::string stats;
    bool operator==(const Connected&) const = default;
  };

  struct Pair {
    static constexpr const char* title = "Pair a device";
    static constexpr const char* hint =
        "Scan with your iPhone or iPad camera, or type this key in Zyno Vivador.";
    static constexpr const char* copyKey = "Copy key";
    static constexpr const char* copied = "Copied";
    static constexpr const char* newKey = "New key";
    static constexpr const char* newKeyTip =
        "Generate a new key. Every paired device will need to pair again.";
    static constexpr const char* keyNotSaved = "Couldn't save a new key, so this one still works.";
    static constexpr const char* keyAside = "Unlock the keyring to keep this key there.";
    static constexpr const char* keyLocked = "Unlock the keyring to use the saved key.";
    // The hint while there is no key to scan or type.
    static constexpr const char* lockedHint =
        "The key your devices were paired with is saved in the keyring, which is locked.";
    static constexpr const char* pendingHint = "Reading the pairing key from the keyring.";
    std::string key;
    // What the QR code carries.
    std::string link;
    // "Copied" for 1.5 s after each press, else "Copy key".
    std::string copyLabel = copyKey;
    // From a new key that could not be saved until one is: the devices the
    // user meant to shut out still get in.
    bool keyNotSavedShown = false;
    // While the key waits in a file for a locked keyring.
    bool keyAsideShown = false;
    // While the keyring cannot give the saved key; there is no key and no
    // code meanwhile.
    bool keyLockedShown = false;
    // `hint`, or what the card says in place of the key while there is none.
    std::string hintText = hint;
    // Without a key there is no code, nothing to copy, and no "New key": a
    // new key would replace the one the devices were paired with before the
    // keyring could give it.
    bool hasKey = true;
    bool operator==(const Pair&) const = default;
  };

  struct AddressRow {
    std::string label;
    std::string ip;
    bool operator==(const AddressRow&) const = default;
  };

  struct Addresses {
    static constexpr const char* title = "Vivador by address";
    static constexpr const char* tailscaleHint =
        "Away from home? Install Tailscale on both devices and Zyno Vivador works anywhere "
        "\u2014 still peer-to-peer.";
    bool shown = false;
    // In the controller's order.
    std::vector<AddressRow> rows;
    // Only while no address is a Tailscale one.
    bool tailscaleHintShown = false;
    bool operator==(const Addresses&) const = default;
  };

  struct Availability {
    static constexpr const char* keepTitle = "Keep this computer available";
    static constexpr const char* keepDetail = "Stops idle sleep so you can connect from anywhere.";
    static constexpr const char* displayTitle = "Zyno Vivador Display";
    // The display's detail, by what closing a laptop's lid does (lidDetail).
    static constexpr const char* displayPromise =
        "Gives the device a screen of its own, and keeps a laptop working with its lid closed "
        "while it is plugged in to power.";
    static constexpr const char* displayOnBattery =
        "Gives the device a screen of its own. On battery, closing the lid puts the laptop to "
        "sleep: plug it in to keep it working with the lid closed.";
    static constexpr const char* displayRefused =
        "Gives the device a screen of its own. Closing the lid still puts the laptop to sleep: "
        "the system lets only a program started in a session at the computer keep it awake.";
    static constexpr const char* displayPlasma =
        "Gives the device a screen of its own. In KDE Plasma, closing the lid still puts the "
        "laptop to sleep unless Energy Saving's \"When laptop lid closed\" is \"Do nothing\".";
    bool keepAvailable = false;
    // What the controller publishes, not what the user last asked for.
    bool virtualDisplayOn = false;
    std::string displayDetail = displayPromise;
    bool operator==(const Availability&) const = default;
  };

  struct Footer {
    static constexpr const char* openAtLogin = "Open at login";
    static constexpr const char* quit = "Quit Zyno Vivador";
    bool launchAtLogin = false;
    bool operator==(const Footer&) const = default;
  };

  // The header, the pair card, the switches and the footer are always
  // present; the others carry `shown`.
  Header header;
  Permissions permissions;
  Connected connected;
  Pair pair;
  Addresses addresses;
  Availability availability;
  Footer footer;
  bool operator==(const PanelModel&) const = default;

  static PanelModel of(const HostController& controller, bool copied);

  // "Live" in pink, "Offline" in orange, "Ready" in green, "Starting" in the
  // secondary colour; the text of an error is never shown.
  static Pill pill(HostController::Status::Kind kind);
  // What the connected card says of the controller's statistics line: the
  // line itself while the stream moves, else "Still · <width>×<height>". A
  // line it cannot read is shown as it is.
  static std::string liveLine(const std::string& stats);
  // "Tailscale", "Wi-Fi / Ethernet" for interfaces named en*, eth* or wl*,
  // else the interface's own name.
  static std::string addressLabel(const NetworkInfo::Address& address);
  // The virtual display's detail: the promise while it holds, else what
  // closing the lid does instead.
  static const char* lidDetail(HostController::Lid lid);
};

}  // namespace zyno
