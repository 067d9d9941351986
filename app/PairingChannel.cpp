// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PairingChannel.h"

#include <QCoreApplication>
#include <iostream>

#include "base/Log.h"
#include "platform/LocalChannels.h"
#include "platform/linux/qt/QtLocalService.h"
#include "ui/SingleInstance.h"

namespace zyno {

namespace {

// Carries the pairing block from a running host to a second process that asks for it. The
// constructor is the host's end, ask and showPairing the caller's, and both take their names from
// policy(), so a change there moves the two together. Each end checks the runtime folder before
// anything else, then tries the session bus, then the socket. For the caller a returned text means
// a host answered, a filled `refusal` means the search was broken off, and neither means no host
// was found.
constexpr std::chrono::milliseconds kAnswer{5000};

}  // namespace

LocalService::Policy PairingChannel::policy(bool privateDisplay) {
  // The name alone tells the two kinds apart: a private display adds ".PrivateDisplay" to both bus
  // name and socket stem, while path, interface and method stay the same.
  const std::string name =
      std::string(SingleInstance::kServiceName) + (privateDisplay ? ".PrivateDisplay" : "");
  LocalService::Policy policy;
  policy.busName = name;
  policy.objectPath = "/com/zynovivador/Host/Pairing";
  policy.interface = "com.zynovivador.Host.Pairing";
  policy.method = "Block";
  policy.socketStem = name + ".pairing";
  policy.request = "pairing";
  // The block holds the key: a name another user holds could hand out a key
  // of its own, and the device paired with it would send that host its typing.
  policy.askOnlyThisUsersOwner = true;
  return policy;
}

PairingChannel::PairingChannel(bool privateDisplay, std::function<std::string()> block)
    : service_(QtLocalService::create(policy(privateDisplay))) {
  local::RuntimeFolder runtime = local::runtimeFolder();
  if (!runtime.problem.empty()) {
    log("Zyno: the runtime folder " + runtime.path + " is not this user's alone (" +
        runtime.problem +
        "); the host runs without its local channels, and --show-pairing "
        "will not reach it");
    return;
  }
  // Set before the name or socket is taken, so that a request arriving right after finds its
  // answer.
  service_->setAnswer(std::move(block));
  if (service_->ownOnBus() == LocalService::Own::owned) {
    via_ = "session bus";
    return;
  }
  if (service_->ownSocket() == LocalService::Own::owned) {
    via_ = "socket";
    return;
  }
  log("Zyno: another host of this kind runs in this session, or there is neither a session bus "
      "nor a runtime folder; --show-pairing will not reach this one");
}

PairingChannel::~PairingChannel() = default;

std::optional<std::string> PairingChannel::ask(std::string& refusal) {
  local::RuntimeFolder runtime = local::runtimeFolder();
  if (!runtime.problem.empty()) {
    refusal = "the runtime folder " + runtime.path + " is not this user's alone (" +
              runtime.problem + ")";
    return std::nullopt;
  }
  using Kind = LocalService::Reply::Kind;
  // Up to four tries, the desktop host by bus and socket, then the private one; the first answer
  // wins.
  for (bool privateDisplay : {false, true}) {
    const LocalService::Policy channel = policy(privateDisplay);
    auto service = QtLocalService::create(channel);
    LocalService::Reply reply = service->askOnBus(kAnswer);
    if (reply.kind == Kind::answered) return reply.text;
    // A stranger ends the whole search, not just this try, so nothing later in the loop is asked.
    if (reply.kind == Kind::stranger) {
      refusal = "the name " + channel.busName + " on the session bus belongs to another user";
      return std::nullopt;
    }
    reply = service->askOnSocket(std::chrono::milliseconds(1000), kAnswer);
    if (reply.kind == Kind::answered) return reply.text;
    if (reply.kind == Kind::stranger) {
      refusal = "the socket " + service->socketPath() + " belongs to another user";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

int showPairing(char* program) {
  // Static because QCoreApplication keeps referring to both for its lifetime; the count of 1 hides
  // our own options from Qt.
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  QCoreApplication app(argc, argv);
  std::string refusal;
  auto block = PairingChannel::ask(refusal);
  // Tested before `block`, which is empty after a refusal too and would be reported as no host
  // running.
  if (!refusal.empty()) {
    std::cerr << "zyno-vivador: " << refusal
              << "; another user could answer there in the host's place, so nothing is asked "
                 "(set XDG_RUNTIME_DIR to a folder only you may use, mode 0700)\n";
    return 1;
  }
  if (!block) {
    std::cerr << "zyno-vivador: no Zyno Vivador host is running in this session (looked on the "
                 "session bus and in $XDG_RUNTIME_DIR)\n";
    return 1;
  }
  std::cout << *block << std::flush;
  return 0;
}

}  // namespace zyno
