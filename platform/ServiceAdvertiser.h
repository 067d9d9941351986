// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// DNS-SD publication of the host's service on the local network.
//
// Threads: publish() and withdraw() from the main thread. A missing or
// unreachable daemon is not an error for the caller: the implementation says
// so once in the log and the host runs on without discovery.

#include <cstdint>
#include <map>
#include <string>

namespace zyno {

struct ServiceRecord {
  std::string name;  // the computer's user-visible name
  std::string type;  // "_zyno._tcp"
  uint16_t port = 0;
  std::map<std::string, std::string> txt;
  bool operator==(const ServiceRecord&) const = default;
};

class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser() = default;
  // Publishes `record`, replacing whatever this advertiser published before.
  virtual void publish(const ServiceRecord& record) = 0;
  // Withdraws the publication; idempotent.
  virtual void withdraw() = 0;
};

}  // namespace zyno
