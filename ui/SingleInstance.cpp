// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SingleInstance.h"

#include <QThread>

namespace zyno {

namespace {

// How long a later start waits for the first host's answer, on the bus or the socket.
constexpr std::chrono::milliseconds kAnswer{5000};

}  // namespace

LocalService::Policy SingleInstance::policy() {
  LocalService::Policy policy;
  policy.busName = kServiceName;
  policy.objectPath = kObjectPath;
  policy.interface = kServiceName;
  policy.method = kShowMethod;
  policy.socketStem = kServiceName;
  policy.request = "show";
  policy.acknowledgement = "shown\n";
  return policy;
}

SingleInstance::SingleInstance(const LocalServiceMaker& makeService)
    : service_(makeService(policy())) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::setOnShow(std::function<void()> onShow) {
  service_->setAnswer([onShow = std::move(onShow)] {
    if (onShow) onShow();
    return std::string();
  });
}

SingleInstance::Claim SingleInstance::claim() {
  if (auto claim = claimOnBus()) return *claim;
  if (auto claim = claimWithSocket()) return *claim;
  return Claim::alone;
}

std::optional<SingleInstance::Claim> SingleInstance::claimOnBus() {
  // Two tries: an owner may end between our failed claim and our call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const LocalService::Own own = service_->ownOnBus();
    if (own == LocalService::Own::unavailable) return std::nullopt;
    if (own == LocalService::Own::owned) {
      via_ = "session bus";
      return Claim::first;
    }
    if (service_->askOnBus(kAnswer).kind == LocalService::Reply::Kind::answered) {
      via_ = "session bus";
      return Claim::handedOver;
    }
  }
  auto pid = service_->busOwnerPid();
  if (!pid) return std::nullopt;
  via_ = "session bus";
  ownerPid_ = *pid;
  return Claim::unanswered;
}

std::optional<SingleInstance::Claim> SingleInstance::claimWithSocket() {
  auto unanswered = [&] {
    via_ = "socket";
    ownerPid_ = service_->lockHolderPid();
    return Claim::unanswered;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    const LocalService::Own own = service_->ownSocket();
    if (own == LocalService::Own::unavailable) return std::nullopt;
    if (own == LocalService::Own::owned) {
      via_ = "socket";
      return Claim::first;
    }
    // The owner may still be between taking the lock and listening.
    for (int wait = 0; wait < 20; ++wait) {
      const LocalService::Reply reply =
          service_->askOnSocket(std::chrono::milliseconds(250), kAnswer);
      if (reply.kind == LocalService::Reply::Kind::answered) {
        via_ = "socket";
        return Claim::handedOver;
      }
      // Only the host of this user is told anything, and only one that
      // answers counts.
      if (reply.kind != LocalService::Reply::Kind::noOwner) return unanswered();
      QThread::msleep(100);
    }
  }
  return unanswered();
}

}  // namespace zyno
