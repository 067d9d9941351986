// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How `zyno-vivador --show-pairing` reaches the host of this session: a
// method on the session bus next to the single-instance name, or, where
// there is no session bus, a socket only this user may open under
// $XDG_RUNTIME_DIR. The host answers with the pairing block its terminal
// shows; the answer goes to the caller and nowhere else (no log, no file),
// and only to a caller of the same user. In a runtime folder that is not the
// user's alone the channel stays closed on both sides.
//
// A host on the user's desktop answers as com.zynovivador.Host (the name its
// single instance holds); a host serving a private X server, such as the
// user unit's, answers as com.zynovivador.Host.PrivateDisplay, so the tray
// host of a later login still starts beside it. A second host of the same
// kind runs without the channel.
//
// Main thread, with the Qt application made; `block` runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/LocalService.h"

namespace zyno {

class PairingChannel {
 public:
  PairingChannel(bool privateDisplay, std::function<std::string()> block);
  ~PairingChannel();
  PairingChannel(const PairingChannel&) = delete;
  PairingChannel& operator=(const PairingChannel&) = delete;

  // "session bus", "socket" or "" when the channel could not be opened.
  const std::string& via() const { return via_; }

  // The caller's side: the block of the desktop host, else of a host on a
  // private display; nullopt when no host answers. Nothing is asked, or
  // taken, through a runtime folder others may use or from a peer of another
  // user: `refusal` then says why. Needs a Qt application.
  static std::optional<std::string> ask(std::string& refusal);

  // The channel of the desktop host, or of a host on a private display.
  static LocalService::Policy policy(bool privateDisplay);

 private:
  std::unique_ptr<LocalService> service_;
  std::string via_;
};

// The whole of `zyno-vivador --show-pairing`: prints the running host's block
// on standard output, or says that no host runs; the exit code.
int showPairing(char* program);

}  // namespace zyno
