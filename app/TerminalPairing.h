// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a person at the host's terminal sees: the computer's name, the
// addresses, the port, the pairing key and the pairing link, the link also as
// a QR code drawn in text, and a line for every change of the status. Only
// ever written to standard output when that is a terminal (main() checks);
// the key and the link are never logged.
//
// Main thread: it observes the controller, and prints the pairing block again
// whenever the key changes.

#include <iosfwd>
#include <memory>
#include <string>

#include "host/HostController.h"

namespace zyno {

namespace TerminalQr {
// The QR code of `text` in rows of half blocks, black on a white background
// forced with ANSI colours (so it scans on dark and light terminals alike),
// with a quiet zone of two modules. Empty when the text cannot be encoded.
std::string render(const std::string& text);
}  // namespace TerminalQr

class TerminalPairing {
 public:
  TerminalPairing(std::shared_ptr<HostController> controller, std::ostream& out);
  void printPairing();

 private:
  void changed(HostController::Property property);
  void printStatus();
  // Where the key is kept, while it waits outside the keyring and once it
  // moved in.
  void printKeyPlace();

  std::shared_ptr<HostController> controller_;
  std::ostream& out_;
  HostController::ObserverToken token_;
  std::optional<HostController::Status> shownStatus_;
  // The block last printed had no key: the keyring could not give it.
  bool waitedForKey_ = false;
  // The block last printed had no key: the keyring had not answered yet.
  bool awaitedAnswer_ = false;
};

}  // namespace zyno
