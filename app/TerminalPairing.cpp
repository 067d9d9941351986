// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TerminalPairing.h"

#include <qrencode.h>

#include <ostream>

namespace zyno {

// Writes the pairing details and the host's status to a stream and follows the controller's
// changes. The constructor subscribes, and changed() answers each property it knows with a line of
// context, the whole block, the key's place or the status. Flags left by the last printPairing()
// tell it how to word the next key change, and shownStatus_ holds back repeats. TerminalQr::render
// draws the link as text, two modules to a character, and gives an empty string when encoding
// fails.
std::string TerminalQr::render(const std::string& text) {
  // Version 0 lets libqrencode pick the size, and level L, the lowest error correction, keeps the
  // code small enough for a terminal.
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  if (!code) return {};
  const int width = code->width;
  const int margin = 2;
  auto dark = [&](int x, int y) {
    // Outside the code counts as light, which draws the margin and covers the odd last row: at
    // width 21, y ends at 22 and its lower half, 23, is past the data.
    if (x < 0 || y < 0 || x >= width || y >= width) return false;
    return (code->data[y * width + x] & 1) != 0;
  };
  std::string out;
  for (int y = -margin; y < width + margin; y += 2) {
    // Both colours are set so the code stays dark on light in a dark terminal; the reset before
    // each newline keeps them from spilling over.
    out += "\x1b[30;47m";
    for (int x = -margin; x < width + margin; ++x) {
      bool top = dark(x, y);
      bool bottom = dark(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += "\x1b[0m\n";
  }
  QRcode_free(code);
  return out;
}

TerminalPairing::TerminalPairing(std::shared_ptr<HostController> controller, std::ostream& out)
    : controller_(std::move(controller)), out_(out) {
  token_ = controller_->observe([this](HostController::Property property) { changed(property); });
}

void TerminalPairing::changed(HostController::Property property) {
  if (property == HostController::Property::pairingKey) {
    // Tested first because printPairing() returns early while waiting and leaves waitedForKey_ as
    // an earlier block set it.
    if (awaitedAnswer_) {
      // The keyring's first answer: the block the start promised.
    } else if (waitedForKey_) {
      out_ << "\nThe keyring is unlocked, so the saved pairing key is in use.\n";
    } else {
      out_ << "\nA new pairing key was made; devices paired before must pair again.\n";
    }
    printPairing();
  } else if (property == HostController::Property::pairingKeyKept &&
             controller_->pairingKeyKept()) {
    out_ << "\nThe new pairing key could not be saved, so the key stays as it was ("
         << controller_->pairingKey() << "). Try again, for example once the keyring is "
         << "unlocked.\n";
    out_.flush();
  } else if (property == HostController::Property::pairingKeyLocked && awaitedAnswer_) {
    // The awaited answer was that the keyring is locked, so the block is printed now, without a
    // key.
    printPairing();
  } else if (property == HostController::Property::pairingKeyAside && !awaitedAnswer_) {
    out_ << "\n";
    printKeyPlace();
    out_.flush();
  } else if (property == HostController::Property::status) {
    printStatus();
  }
}

void TerminalPairing::printPairing() {
  // Usually a moment; the block follows the keyring's answer.
  awaitedAnswer_ = controller_->pairingKeyPending();
  if (awaitedAnswer_) {
    out_ << "Zyno Vivador is starting; the pairing key follows once the keyring answers.\n";
    out_.flush();
    return;
  }
  PairingLink link = controller_->pairingLink();
  out_ << "\nZyno Vivador is running on " << link.name << ".\n";
  out_ << "Addresses: ";
  const auto& addresses = controller_->addresses();
  if (addresses.empty()) out_ << "none found (only this computer can connect)";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i) out_ << ", ";
    out_ << addresses[i].ip << " ("
         << addresses[i].interface << (addresses[i].isTailscale() ? ", Tailscale" : "") << ")";
  }
  out_ << "\nPort: " << link.port << "\n";
  // Remembered for changed(), which then reports the next key as unlocked, not as newly made.
  waitedForKey_ = controller_->pairingKeyLocked();
  if (waitedForKey_) {
    out_ << "Pairing key: saved in the keyring, which is locked. Unlock the keyring to use "
            "it.\n\n";
    printStatus();
    out_.flush();
    return;
  }
  out_ << "Pairing key: " << controller_->pairingKey() << "\n";
  // Guarded because printKeyPlace() would otherwise announce a move into the keyring in every
  // block.
  if (controller_->pairingKeyAside()) printKeyPlace();
  out_ << "Pairing link: " << link.url() << "\n\n";
  out_ << TerminalQr::render(link.url()) << "\n";
  out_ << "Scan the code with the Zyno app or type the key on the device. Ctrl-C stops the "
          "host.\n\n";
  printStatus();
  out_.flush();
}

void TerminalPairing::printKeyPlace() {
  if (controller_->pairingKeyAside()) {
    out_ << "The keyring is locked, so this key is kept in a file for now. Unlock the keyring "
            "to keep it there.\n";
  } else {
    out_ << "The pairing key is now kept in the keyring.\n";
  }
}

void TerminalPairing::printStatus() {
  const auto& status = controller_->status();
  // A status already shown returns without a flush, so callers that wrote text before it flush for
  // themselves.
  if (shownStatus_ == status) return;
  shownStatus_ = status;
  using Kind = HostController::Status::Kind;
  switch (status.kind) {
    case Kind::starting: out_ << "Starting\n"; break;
    case Kind::ready: out_ << "Ready for a device\n"; break;
    case Kind::connected: out_ << "Connected: " << status.text << "\n"; break;
    case Kind::error: out_ << "Error: " << status.text << "\n"; break;
  }
  out_.flush();
}

}  // namespace zyno
